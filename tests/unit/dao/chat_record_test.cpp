/*
 * Checks inserting chat records and finding them by user, role and time. The fixture opens a pool
 * on a database of its own, creates the table there and then installs the pool with set_service
 * for the dao functions to use. Tests give a record a time of its own when they need exact range
 * bounds, and otherwise leave it at zero for ChatRecord_Insert to fill in. Query results are
 * compared as sorted messages, so the order of the rows doesn't matter.
 */
#include "dao/chat_record.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "dao/schema.hpp"
#include "dao/schema_ddl.hpp"
#include "dao/service.hpp"
#include "logger/log.hpp"
#include "support/test_database.hpp"

namespace {

namespace dao = vantro::dao;
using std::chrono::seconds;
using vantro::Time;

// The table exactly as the service's migration creates it.
std::string create_chat_records_sql() {
  for (const dao::TableDef& table : dao::migrated_tables()) {
    if (table.name == "chat_records") return dao::create_table_sql(table);
  }
  // Throwing here stops a test with a clear reason if the table is renamed or dropped from the
  // migration, instead of letting later statements fail on a missing table.
  throw std::logic_error("chat_records is not among the migrated tables");
}

class ChatRecordDaoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = dao::Database::open(*dao::parse_dsn(database_.dsn()),
                                  vantro::logger::SqlLogAdapterInstance());
    ASSERT_TRUE(db) << db.error().text();
    // The table is created through the pool itself, while db still holds it; the next step moves
    // the pool into the service.
    auto created = (*db)->exec(create_chat_records_sql());
    ASSERT_TRUE(created) << created.error().text();
    dao::set_service(dao::Service{database_.dsn(), std::move(*db)});
  }
  void TearDown() override { dao::set_service(dao::Service{}); }

  std::string admin(std::string_view sql) const { return database_.admin(sql); }

  vantro::testing::TestDatabase database_;
};

// Without a time the record carries kZeroTime, which tells ChatRecord_Insert to stamp it; any
// other time is stored as given.
dao::ChatRecord record(std::int32_t user_id, std::int32_t character_id, std::string message,
                       Time created_at = vantro::kZeroTime) {
  dao::ChatRecord r;
  r.CreatedAt = created_at;
  r.UserId = user_id;
  r.CharacterId = character_id;
  r.Direction = 1;
  r.Message = std::move(message);
  return r;
}

std::vector<std::string> messages_of(const std::vector<dao::ChatRecord>& records) {
  std::vector<std::string> messages;
  for (const dao::ChatRecord& r : records) messages.push_back(r.Message);
  std::sort(messages.begin(), messages.end());
  return messages;
}

TEST_F(ChatRecordDaoTest, InsertStampsTheCurrentSecondAndWritesBackTheId) {
  dao::ChatRecord data = record(7, 3, "你好");
  data.Direction = 2;
  // The clock is read on both sides of the insert, so the check holds even when a second passes in
  // between.
  const Time before = dao::now_func();
  ASSERT_TRUE(dao::ChatRecord_Insert(data));
  const Time after = dao::now_func();

  EXPECT_EQ(data.ID, 1u);
  EXPECT_GE(data.CreatedAt, before);
  EXPECT_LE(data.CreatedAt, after);
  // Start and stop are the same second, so the record is found only if both bounds are inclusive
  // and the stored time equals the one written back.
  auto stored = dao::ChatRecord_Query_ByUserId(7, data.CreatedAt, data.CreatedAt);
  ASSERT_TRUE(stored) << stored.error().text();
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ(stored->front().ID, data.ID);
  EXPECT_EQ(stored->front().CreatedAt, data.CreatedAt);
  EXPECT_EQ(stored->front().UserId, 7);
  EXPECT_EQ(stored->front().CharacterId, 3);
  EXPECT_EQ(stored->front().Direction, 2);
  EXPECT_EQ(stored->front().Message, "你好");
}

TEST_F(ChatRecordDaoTest, TimeRangesIncludeBothBoundSeconds) {
  const Time t = *vantro::parse_local_datetime("2024-05-01 13:07:09");
  // The records lie one second before, at and after t. Two more at t differ in role or in user, so
  // a query that ignored either of these would return too much.
  for (dao::ChatRecord r : {record(7, 3, "before", t - seconds(1)), record(7, 3, "at", t),
                            record(7, 3, "after", t + seconds(1)), record(7, 4, "other role", t),
                            record(8, 3, "other user", t)}) {
    ASSERT_TRUE(dao::ChatRecord_Insert(r));
  }
  struct Case {
    Time start, stop;
    std::vector<std::string> with_role, with_any_role;
  };
  // The expected messages are in alphabetical order, as messages_of sorts them. The last case has
  // its stop before its start and must give an empty list, not an error.
  const Case cases[] = {
      {t, t, {"at"}, {"at", "other role"}},
      {t - seconds(1), t, {"at", "before"}, {"at", "before", "other role"}},
      {t + seconds(1), t + seconds(5), {"after"}, {"after"}},
      {t + seconds(2), t + seconds(5), {}, {}},
      {t, t - seconds(1), {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(vantro::format_local_datetime(c.start) + " .. " +
                 vantro::format_local_datetime(c.stop));
    auto with_role = dao::ChatRecord_Query(7, 3, c.start, c.stop);
    ASSERT_TRUE(with_role) << with_role.error().text();
    EXPECT_EQ(messages_of(*with_role), c.with_role);
    auto with_any_role = dao::ChatRecord_Query_ByUserId(7, c.start, c.stop);
    ASSERT_TRUE(with_any_role) << with_any_role.error().text();
    EXPECT_EQ(messages_of(*with_any_role), c.with_any_role);
  }
}

TEST_F(ChatRecordDaoTest, ExistsOnlyForAPairWithRecords) {
  // The id 3000000000 lies above 2147483647, the largest signed 32-bit value, so the check for
  // existence must not depend on an id fitting into 32 bits.
  admin(
      "INSERT INTO chat_records (id, user_id, character_id, direction, message) VALUES "
      "(3000000000, 7, 3, 1, 'past 2^31')");
  dao::ChatRecord small_id = record(8, 3, "x");
  ASSERT_TRUE(dao::ChatRecord_Insert(small_id));

  struct Case {
    std::int32_t user_id, character_id;
    bool exists;
  };
  // The two false pairs each match a stored record in one half: user 7 has records but none with
  // role 4, and role 3 has records but none with user 9.
  for (const Case c : {Case{7, 3, true}, Case{8, 3, true}, Case{7, 4, false}, Case{9, 3, false}}) {
    SCOPED_TRACE(std::to_string(c.user_id) + "/" + std::to_string(c.character_id));
    auto exists = dao::ChatRecord_Exists(c.user_id, c.character_id);
    ASSERT_TRUE(exists) << exists.error().text();
    EXPECT_EQ(*exists, c.exists);
  }
}

}  // namespace
