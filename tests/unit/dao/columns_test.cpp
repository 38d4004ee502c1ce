// Raw-JSON values and soft deletion on a real server.
#include "dao/columns.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dao/dsn.hpp"
#include "logger/log.hpp"
#include "support/test_database.hpp"

namespace {

namespace dao = vantro::dao;

// Each test gets a database of its own with an empty docs table, so the first row inserted has id
// 1. The pool is declared after the database and is therefore destroyed first.
class ColumnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = dao::Database::open(*dao::parse_dsn(database_.dsn()),
                                      vantro::logger::SqlLogAdapterInstance());
    ASSERT_TRUE(opened) << opened.error().text();
    db_ = std::move(*opened);
    ASSERT_TRUE(
        db_->exec("CREATE TABLE docs (id int AUTO_INCREMENT PRIMARY KEY, body JSON, "
                  "deleted_at datetime(3) NULL)"));
  }

  // Inserts `raw` the way the data-access code writes a raw-JSON value.
  std::expected<dao::ExecResult, dao::DbError> insert(std::string_view raw) {
    const dao::JsonValueSql value = dao::json_value_sql(*db_, raw);
    const std::string sql =
        "INSERT INTO docs (body) VALUES (" + std::string(value.placeholder) + ")";
    std::vector<dao::Param> params;
    // An empty value puts NULL straight into the statement and brings no parameter. Adding one
    // anyway would leave more parameters than placeholders.
    if (value.param) params.push_back(*value.param);
    return db_->exec(sql, params, std::source_location::current());
  }

  vantro::testing::TestDatabase database_;
  std::unique_ptr<dao::Database> db_;
};

TEST_F(ColumnsTest, RawJsonIsStoredAsGivenAndAnEmptyValueAsNull) {
  ASSERT_TRUE(db_->is_mariadb());
  EXPECT_EQ(dao::json_value_sql(*db_, "[1]").placeholder, "?");
  EXPECT_EQ(dao::json_value_sql(*db_, "").placeholder, "NULL");
  EXPECT_FALSE(dao::json_value_sql(*db_, "").param);

  // The two spaces before the 3 are there on purpose: the text must come back unchanged, not
  // parsed and written anew.
  ASSERT_TRUE(insert(R"([1, 2,  3])"));
  ASSERT_TRUE(insert(""));
  EXPECT_FALSE(insert("not json")) << "the server's JSON check refuses a text that is not JSON";

  auto rows = db_->query("SELECT body FROM docs ORDER BY id");
  ASSERT_TRUE(rows);
  // Two rows from three inserts show that the refused text left nothing behind.
  ASSERT_EQ(rows->rows.size(), 2u);
  EXPECT_EQ(rows->rows[0].json(0), "[1, 2,  3]");
  // SQL NULL reads back as the JSON text null, so a reader of raw JSON gets a valid value either
  // way.
  EXPECT_EQ(rows->rows[1].json(0), "null");
}

TEST_F(ColumnsTest, SoftDeletionKeepsTheRowAndASecondDeleteChangesNothing) {
  ASSERT_TRUE(insert("{}"));
  const std::string sql = dao::soft_delete_sql("docs", "id = ?");
  // A whole second survives the trip through a datetime(3) column exactly, so the stored time can
  // be compared for equality at the end.
  const vantro::Time now = vantro::now_whole_second();
  // The deletion time is bound first because SET comes before WHERE; the parameter of the caller's
  // own condition follows.
  auto first = db_->exec(sql, {dao::time(now), dao::integer(1)});
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->affected_rows, 1u);
  auto second = db_->exec(sql, {dao::time(now), dao::integer(1)});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->affected_rows, 0u);

  auto live = db_->query("SELECT id FROM docs WHERE " + dao::live_rows("docs"));
  ASSERT_TRUE(live);
  EXPECT_TRUE(live->rows.empty());
  // This query leaves out the live_rows condition and so still sees the deleted row.
  auto all = db_->query("SELECT deleted_at FROM docs");
  ASSERT_TRUE(all);
  ASSERT_EQ(all->rows.size(), 1u);
  EXPECT_EQ(all->rows[0].time(0), now);
}

TEST(Columns, AutomaticTimesStampOnlyAZeroCreatedAt) {
  const vantro::Time now = vantro::now_whole_second();
  vantro::Time created = vantro::kZeroTime;
  dao::stamp_created(created, now);
  EXPECT_EQ(created, now);
  // A creation time that is already set, here an hour before now, must survive the stamping.
  const vantro::Time given = now - std::chrono::hours(1);
  created = given;
  dao::stamp_created(created, now);
  EXPECT_EQ(created, given);
}

}  // namespace
