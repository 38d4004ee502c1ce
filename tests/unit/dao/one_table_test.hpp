// A fixture for the data access of one table: a throwaway database holding that table as the
// migration makes it, published as the service that the data-access functions use.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "dao/schema.hpp"
#include "dao/schema_ddl.hpp"
#include "dao/service.hpp"
#include "logger/log.hpp"
#include "support/test_database.hpp"

namespace vantro::testing {

class OneTableTest : public ::testing::Test {
 protected:
  explicit OneTableTest(std::string_view table) : table_(table) {}

  void SetUp() override {
    auto db =
        dao::Database::open(*dao::parse_dsn(database_.dsn()), logger::SqlLogAdapterInstance());
    ASSERT_TRUE(db) << db.error().text();
    auto created = (*db)->exec(create_table_sql());
    ASSERT_TRUE(created) << created.error().text();
    dao::set_service(dao::Service{database_.dsn(), std::move(*db)});
  }
  void TearDown() override { dao::set_service(dao::Service{}); }

  std::string admin(std::string_view sql) const { return database_.admin(sql); }

  TestDatabase database_;

 private:
  std::string create_table_sql() const {
    for (const dao::TableDef& table : dao::migrated_tables()) {
      if (table.name == table_) return dao::create_table_sql(table);
    }
    throw std::logic_error(table_ + " is not among the migrated tables");
  }

  std::string table_;
};

}  // namespace vantro::testing
