/*
 * Runs the user statements against a real database and checks both what they return and what they
 * leave in the table. The fixture supplies a DSN, installs a dao::Service over it before a test
 * and swaps in an empty one after; the dao functions called without a Database work through that
 * installed service. Tests seed and inspect rows with raw SQL, apart from the code under test.
 * Look-ups of one user answer in two layers: the outer result says whether the statement ran, the
 * inner optional whether a live row was found. The last tests open further Database objects on the
 * same DSN to contend for the lock of one OpenID.
 */
#include "dao/user.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dao/service.hpp"
#include "logger/log.hpp"
#include "support/test_database.hpp"

namespace {

namespace dao = vantro::dao;
using vantro::Time;

// The DSN has to be one that parses, as the parsed value is used at once. A failed open is thrown,
// so a test stops there with the driver's text instead of going on with no database.
std::unique_ptr<dao::Database> open_database(const std::string& dsn) {
  auto db = dao::Database::open(*dao::parse_dsn(dsn), vantro::logger::SqlLogAdapterInstance());
  if (!db) throw std::runtime_error(db.error().text());
  return std::move(*db);
}

Time local(std::string_view text) {
  return *vantro::parse_local_datetime(text);
}

// Whether `t` is a whole second between `before` and `after` (both included).
bool is_whole_second_between(Time t, Time before, Time after) {
  // Neither bound is rounded: with `before` at 10.4 s, a stamp cut down to 10 s would be refused.
  // The bounds must therefore come from a clock that already gives whole seconds.
  return t >= before && t <= after && t == std::chrono::floor<std::chrono::seconds>(t);
}

// A user as a first login makes it: a name, empty JSON objects, everything else unset.
dao::User new_user(std::string username) {
  dao::User user;
  user.Username = std::move(username);
  // An empty object rather than an empty string, because the insert writes an empty string as
  // NULL.
  user.Tags = "{}";
  user.Persona = "{}";
  return user;
}

class UserDaoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dao::set_service(dao::Service{database_.dsn(), open_database(database_.dsn())});
  }
  // Runs before database_ is destroyed, so the global service has let go of this test's database
  // by then.
  void TearDown() override { dao::set_service(dao::Service{}); }

  // Answers rows as text, with tabs between columns and a newline after each row: a count of one
  // reads "1\n".
  std::string admin(std::string_view sql) const { return database_.admin(sql); }

  vantro::testing::TestDatabase database_;
};

TEST_F(UserDaoTest, WxQueryOfAnUnknownOpenIdIsAbsent) {
  // An unknown OpenID is a successful look-up with an empty optional, so callers can tell it from
  // a failed statement.
  auto user = dao::User_WX_Query("nobody");
  ASSERT_TRUE(user) << user.error().text();
  EXPECT_FALSE(user->has_value());
}

TEST_F(UserDaoTest, WxQueryAnswersTheLowestLiveIdOfTheOpenId) {
  // Id 9 is inserted ahead of 5, id 2 is lower but deleted, and id 3 belongs to another OpenID.
  // Only a query that filters on both columns and orders by id answers 5.
  admin(
      "INSERT INTO `user` (id, username, open_id, deleted_at) VALUES "
      "(9, 'later', 'o1', NULL), (5, 'earlier', 'o1', NULL), (2, 'gone', 'o1', '2024-01-01'), "
      "(3, 'other', 'o2', NULL)");
  auto user = dao::User_WX_Query("o1");
  ASSERT_TRUE(user) << user.error().text();
  ASSERT_TRUE(user->has_value());
  EXPECT_EQ((*user)->ID, 5);
  EXPECT_EQ((*user)->Username, "earlier");
}

TEST_F(UserDaoTest, WxInsertStampsTheCurrentSecondAndWritesBackTheId) {
  dao::User data = new_user("微信用户x");
  data.OpenId = "o1";
  // The clock is read on both sides of the insert because a second may tick over in between;
  // comparing with a single reading would fail now and then.
  const Time before = dao::now_func();
  ASSERT_TRUE(dao::User_WX_Insert(data));
  const Time after = dao::now_func();

  EXPECT_GT(data.ID, 0);
  EXPECT_TRUE(is_whole_second_between(data.CreatedAt, before, after));
  // Both stamps must be the same value, not two readings of the clock.
  EXPECT_EQ(data.UpdatedAt, data.CreatedAt);
  auto stored = dao::User_Query(data.ID);
  ASSERT_TRUE(stored && stored->has_value());
  EXPECT_EQ((*stored)->CreatedAt, data.CreatedAt);
  EXPECT_EQ((*stored)->UpdatedAt, data.UpdatedAt);
  EXPECT_FALSE((*stored)->DeletedAt.has_value());
  EXPECT_EQ((*stored)->Username, "微信用户x");
  EXPECT_EQ((*stored)->OpenId, "o1");
  EXPECT_EQ((*stored)->AvatarId, "");
  EXPECT_EQ((*stored)->Tags, "{}");
  EXPECT_EQ((*stored)->Persona, "{}");
}

TEST_F(UserDaoTest, WxInsertKeepsGivenTimesAndWritesEmptyJsonAsNull) {
  // Built without new_user, so Tags and Persona stay empty strings; the two trailing 1s of the
  // expected row show that they became NULL.
  dao::User data;
  data.CreatedAt = local("2020-01-02 03:04:05");
  data.UpdatedAt = local("2021-01-02 03:04:05");
  data.OpenId = "o1";
  ASSERT_TRUE(dao::User_WX_Insert(data));
  EXPECT_EQ(admin("SELECT created_at, updated_at, tags IS NULL, persona IS NULL FROM `user`"),
            "2020-01-02 03:04:05\t2021-01-02 03:04:05\t1\t1\n");
}

TEST_F(UserDaoTest, NullColumnsReadAsZeroValues) {
  admin("INSERT INTO `user` (id) VALUES (4)");
  // The read has to cope with NULL in columns whose fields are plain strings and times, so a NULL
  // and an empty value look alike to the caller.
  auto user = dao::User_Query(4);
  ASSERT_TRUE(user) << user.error().text();
  ASSERT_TRUE(user->has_value());
  EXPECT_EQ((*user)->Tags, "");
  EXPECT_EQ((*user)->Persona, "");
  EXPECT_EQ((*user)->Username, "");
  EXPECT_TRUE(vantro::is_zero((*user)->CreatedAt));
  EXPECT_TRUE(vantro::is_zero((*user)->UpdatedAt));
}

TEST_F(UserDaoTest, SoftDeletedUserIsInvisibleAndUnchangeable) {
  admin(
      "INSERT INTO `user` (id, username, avatar_id, updated_at, deleted_at) "
      "VALUES (7, 'old', 'a', '2020-01-01 00:00:00', '2024-01-01 00:00:00')");
  const std::vector<std::int32_t> ids{7};

  auto user = dao::User_Query(7);
  ASSERT_TRUE(user);
  EXPECT_FALSE(user->has_value());
  auto users = dao::User_Query_List(ids);
  ASSERT_TRUE(users);
  EXPECT_TRUE(users->empty());
  auto infos = dao::User_Query_List_BaseInfo(ids);
  ASSERT_TRUE(infos);
  EXPECT_TRUE(infos->empty());
  // An update that matches no live row still reports success. Only the stored row, unchanged down
  // to updated_at, shows that nothing was written.
  EXPECT_TRUE(dao::User_Change_Username(7, "new"));
  EXPECT_TRUE(dao::User_Change_AvatarId(7, "b"));
  EXPECT_EQ(admin("SELECT username, avatar_id, updated_at FROM `user`"),
            "old\ta\t2020-01-01 00:00:00\n");
}

TEST_F(UserDaoTest, ListsMapLiveUsersById) {
  admin(
      "INSERT INTO `user` (id, username, open_id, avatar_id, tags) VALUES "
      "(1, 'one', 'o1', 'a1', '{\"k\":1}'), (2, 'two', 'o2', 'a2', NULL), (3, 'three', 'o3', '', "
      "NULL)");
  // Id 2 is asked for twice and 99 does not exist; neither is an error, and the map holds just the
  // two users found.
  const std::vector<std::int32_t> ids{2, 1, 2, 99};

  auto users = dao::User_Query_List(ids);
  ASSERT_TRUE(users) << users.error().text();
  ASSERT_EQ(users->size(), 2u);
  EXPECT_EQ(users->at(1).OpenId, "o1");
  EXPECT_EQ(users->at(1).Tags, "{\"k\":1}");
  EXPECT_EQ(users->at(2).Username, "two");

  auto infos = dao::User_Query_List_BaseInfo(ids);
  ASSERT_TRUE(infos) << infos.error().text();
  ASSERT_EQ(infos->size(), 2u);
  EXPECT_EQ(infos->at(1).ID, 1);
  EXPECT_EQ(infos->at(1).Username, "one");
  EXPECT_EQ(infos->at(1).AvatarId, "a1");
  EXPECT_EQ(infos->at(2).AvatarId, "a2");
}

TEST_F(UserDaoTest, EmptyIdListsGiveEmptyMaps) {
  // The row is there so that a query which lost its filter on an empty list would show up as a map
  // with an entry.
  admin("INSERT INTO `user` (id, username) VALUES (1, 'one')");
  auto users = dao::User_Query_List({});
  ASSERT_TRUE(users) << users.error().text();
  EXPECT_TRUE(users->empty());
  auto infos = dao::User_Query_List_BaseInfo({});
  ASSERT_TRUE(infos) << infos.error().text();
  EXPECT_TRUE(infos->empty());
}

// Pairs a change function with a reader of the column it must alter, so one test body covers each
// such function.
struct ColumnChange {
  const char* name;
  std::function<std::expected<void, dao::DbError>(std::int32_t, std::string_view)> change;
  std::function<std::string(const dao::User&)> read;
};

TEST_F(UserDaoTest, ColumnChangesMoveUpdatedAtAndLeaveCreatedAt) {
  const ColumnChange changes[] = {
      {"username", dao::User_Change_Username, [](const dao::User& u) { return u.Username; }},
      {"avatar_id", dao::User_Change_AvatarId, [](const dao::User& u) { return u.AvatarId; }},
  };
  for (const ColumnChange& c : changes) {
    SCOPED_TRACE(c.name);
    // Both rounds insert ids 3 and 4 with old values, so the rows of the round before have to go
    // first.
    admin("DELETE FROM `user`");
    admin(
        "INSERT INTO `user` (id, username, avatar_id, created_at, updated_at) "
        "VALUES (3, 'old', 'old', '2020-01-02 03:04:05', '2020-01-02 03:04:05'), "
        "(4, 'old', 'old', NULL, NULL)");
    const Time before = dao::now_func();
    ASSERT_TRUE(c.change(3, "new"));
    const Time after = dao::now_func();

    auto user = dao::User_Query(3);
    ASSERT_TRUE(user && user->has_value());
    EXPECT_EQ(c.read(**user), "new");
    EXPECT_EQ((*user)->CreatedAt, local("2020-01-02 03:04:05"));
    EXPECT_TRUE(is_whole_second_between((*user)->UpdatedAt, before, after));
    // Row 4 would expose an update that is not limited to the given id; its NULL updated_at must
    // still read as the zero time.
    auto untouched = dao::User_Query(4);
    ASSERT_TRUE(untouched && untouched->has_value());
    EXPECT_EQ(c.read(**untouched), "old");
    EXPECT_TRUE(vantro::is_zero((*untouched)->UpdatedAt));
  }
}

// Whether the named lock of an OpenID is free, asked the way every process names it.
bool open_id_lock_is_free(dao::Database& db, std::string_view openId) {
  // The prefix has 20 characters and 44 hex digits of the hash follow, which makes 64, the longest
  // lock name MySQL accepts. The expression must match the one the login code uses, or this would
  // ask about a different lock.
  auto row = db.first("SELECT IS_FREE_LOCK(CONCAT('vantro.user.open_id:', LEFT(SHA2(?, 256), 44)))",
                      {dao::text(openId)});
  // IS_FREE_LOCK gives 1 for a free lock and 0 for a held one; a failed statement or a missing row
  // also counts as not free.
  return row && *row && (*row)->int64(0) == 1;
}

TEST_F(UserDaoTest, QueryOrInsertCreatesOnceThenFindsAndFreesTheLock) {
  // The second OpenID is far longer than a lock name may be, so it works only because the name is
  // built from its hash.
  const std::string openIds[] = {"o-short", std::string(255, 'x')};
  for (const std::string& openId : openIds) {
    SCOPED_TRACE(openId.size());
    const dao::User fresh = new_user("微信用户a");

    auto first = dao::User_WX_QueryOrInsert(openId, fresh);
    ASSERT_TRUE(first) << first.error().error.text();
    EXPECT_TRUE(first->created);
    EXPECT_GT(first->user.ID, 0);
    EXPECT_EQ(first->user.OpenId, openId);
    EXPECT_EQ(first->user.Username, "微信用户a");
    EXPECT_FALSE(vantro::is_zero(first->user.CreatedAt));
    // A named lock belongs to a connection and outlives the statement that took it. IS_FREE_LOCK
    // reports it as held even to its owner, so the check works on whichever connection it runs.
    EXPECT_TRUE(open_id_lock_is_free(*dao::s().db, openId));

    // The offered user differs this time, which shows that a found user is returned as stored and
    // not overwritten.
    auto again = dao::User_WX_QueryOrInsert(openId, new_user("other"));
    ASSERT_TRUE(again) << again.error().error.text();
    EXPECT_FALSE(again->created);
    EXPECT_EQ(again->user.ID, first->user.ID);
    EXPECT_EQ(again->user.Username, "微信用户a");
    EXPECT_EQ(again->user.CreatedAt, first->user.CreatedAt);
    EXPECT_TRUE(open_id_lock_is_free(*dao::s().db, openId));
  }
}

// Each thread has a database of its own, as separate server processes would.
TEST_F(UserDaoTest, OverlappingFirstLoginsFromSeveralProcessesCreateOneUser) {
  constexpr int kLogins = 16;
  std::vector<std::unique_ptr<dao::Database>> processes;
  for (int i = 0; i < kLogins; ++i) processes.push_back(open_database(database_.dsn()));

  // Opens only once all 16 threads have arrived, so their look-ups overlap while the user does not
  // exist yet.
  std::latch start(kLogins);
  std::atomic<int> created{0};
  std::atomic<int> failed{0};
  // Sized beforehand so that each thread writes its own element and needs no mutex. A failed login
  // leaves 0 there.
  std::vector<std::int32_t> ids(kLogins);
  std::vector<std::thread> logins;
  for (int i = 0; i < kLogins; ++i) {
    logins.emplace_back([&, i] {
      start.arrive_and_wait();
      // This overload takes the database explicitly, so the threads do not share the connections
      // of the installed service.
      auto login = dao::User_WX_QueryOrInsert(*processes[i], "o-race", new_user("u"));
      if (!login) {
        ++failed;
        return;
      }
      created += login->created ? 1 : 0;
      ids[i] = login->user.ID;
    });
  }
  for (std::thread& login : logins) login.join();

  EXPECT_EQ(failed, 0);
  EXPECT_EQ(created, 1);
  EXPECT_EQ(admin("SELECT COUNT(*) FROM `user` WHERE open_id = 'o-race'"), "1\n");
  for (const std::int32_t id : ids) EXPECT_EQ(id, ids.front());
}

TEST_F(UserDaoTest, QueryOrInsertFailsWhenTheLockIsHeldTooLong) {
  auto other_process = open_database(database_.dsn());
  std::latch held(1);
  std::latch done(1);
  std::thread holder([&] {
    // GET_LOCK and RELEASE_LOCK must run on the same connection, since only the session that holds
    // a named lock can release it.
    other_process->with_held_connection([&](dao::HeldConnection& connection) {
      auto locked = connection.query(
          "SELECT GET_LOCK(CONCAT('vantro.user.open_id:', LEFT(SHA2(?, 256), 44)), 0)",
          {dao::text("o-held")});
      held.count_down();
      done.wait();
      connection.query(
          "SELECT RELEASE_LOCK(CONCAT('vantro.user.open_id:', LEFT(SHA2(?, 256), 44)))",
          {dao::text("o-held")});
      return locked;
    });
  });
  // Without this wait the login could take the lock before the holder does and succeed.
  held.wait();

  const auto begin = std::chrono::steady_clock::now();
  auto login = dao::User_WX_QueryOrInsert("o-held", new_user("u"));
  const auto waited = std::chrono::steady_clock::now() - begin;
  // The holder is released and joined before the first assertion: a failing ASSERT returns at
  // once, and destroying a thread that is still joinable ends the program.
  done.count_down();
  holder.join();

  ASSERT_FALSE(login);
  // 1205 is MySQL's code for a lock wait timeout. The error arises before the insert, hence
  // while_inserting is false and the table stays empty.
  EXPECT_EQ(login.error().error.code, 1205u);
  EXPECT_FALSE(login.error().while_inserting);
  // One second of slack, so that rounding in the server's wait does not fail the test.
  EXPECT_GE(waited, std::chrono::seconds(dao::kOpenIdLockWaitSeconds - 1));
  EXPECT_EQ(admin("SELECT COUNT(*) FROM `user`"), "0\n");
}

}  // namespace
