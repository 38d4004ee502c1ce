// The connection pool and statements on a real MariaDB server.
#include "dao/database.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "support/table_hold.hpp"
#include "support/test_database.hpp"
#include "unit/dao/captured_log.hpp"
#include "unit/dao/cutting_proxy.hpp"
#include "unit/dao/statement_mode.hpp"

namespace {

namespace dao = vantro::dao;
namespace testing_support = vantro::testing;
using namespace std::chrono_literals;
using testing_support::level_and_body;
using testing_support::run_in_mode;
using testing_support::run_on;
using testing_support::StatementMode;

// This throws instead of using ASSERT, which works only in functions that return void. The adapter
// is passed by reference, so callers keep the log declared before the pool.
std::unique_ptr<dao::Database> open_database(const std::string& dsn,
                                             const vantro::logger::SqlLogAdapter& log) {
  auto db = dao::Database::open(*dao::parse_dsn(dsn), log);
  if (!db) throw std::runtime_error(db.error().text());
  return std::move(*db);
}

// Output of scripts and of the admin client ends in a line break, which would spoil a DSN or a
// statement built from it.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Connections of `user` as the server counts them.
int server_side_connections(const std::string& user) {
  return std::stoi(testing_support::admin_sql(
      fmt::format("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = '{}'", user)));
}

// The id tells which pooled connection served a statement. The call borrows a connection and gives
// it back at once, so two calls in a row may well see the same one.
std::int64_t connection_id(dao::Database& db) {
  auto row = db.first("SELECT CONNECTION_ID()");
  EXPECT_TRUE(row && *row) << (row ? "no row" : row.error().text());
  return row && *row ? (**row).int64(0) : -1;
}

// The pool is declared last and so is destroyed first, while the log it writes to and the database
// it is connected to still exist. SetUp fixes the time zone before opening the pool, because times
// are converted as local wall-clock time.
class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
    db_ = open_database(database_.dsn(), log_.adapter());
  }

  testing_support::TestDatabase database_;
  testing_support::CapturedLog log_;
  std::unique_ptr<dao::Database> db_;
};

// The tests that hold whether statements block their thread or suspend a coroutine.
class DatabaseModeTest : public DatabaseTest,
                         public ::testing::WithParamInterface<StatementMode> {};

TEST_F(DatabaseTest, OpeningAsksTheVersionWithoutLoggingIt) {
  EXPECT_NE(db_->server_version().find("MariaDB"), std::string::npos) << db_->server_version();
  EXPECT_TRUE(db_->is_mariadb());
  // The log is empty although opening sent a query for the version, so tests that count lines
  // begin at zero. One connection is already open at this point.
  EXPECT_EQ(log_.text(), "");
  EXPECT_EQ(db_->open_connections(), 1u);
}

TEST_F(DatabaseTest, OpeningFailsWithTheClientErrorWhenTheServerIsUnreachable) {
  // The script gives a port that is free at the moment, so the connection attempt meets no
  // listener and fails in the client, with code 2002 and not an error sent by a server.
  const std::string port =
      trimmed(testing_support::run_command(VANTRO_SOURCE_DIR "/scripts/free-port"));
  auto dsn = dao::parse_dsn("u:secret@tcp(127.0.0.1:" + port + ")/d");
  ASSERT_TRUE(dsn);
  testing_support::CapturedLog log;
  auto db = dao::Database::open(*dsn, log.adapter());
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().code, 2002u);
  EXPECT_TRUE(
      db.error().text().starts_with("Error 2002 (HY000): Can't connect to server on '127.0.0.1'"))
      << db.error().text();
  EXPECT_EQ(log.text(), "");
}

TEST_F(DatabaseTest, OpeningFailsWhenTheLoginIsRefused) {
  auto dsn = dao::parse_dsn(database_.dsn());
  ASSERT_TRUE(dsn);
  // The rest of the DSN stays valid, so the refusal comes from the server itself, which answers
  // 1045 for a denied login.
  dsn->password = "wrong";
  auto db = dao::Database::open(*dsn, log_.adapter());
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().code, 1045u) << db.error().text();
}

TEST_F(DatabaseTest, OpensThroughAUnixSocket) {
  auto dsn = dao::parse_dsn(fmt::format("{}:{}@unix({}/mysqld.sock)/{}?charset=utf8mb4",
                                        database_.user(), database_.password(),
                                        testing_support::mariadb_dir(), database_.name()));
  ASSERT_TRUE(dsn) << dsn.error();
  auto db = dao::Database::open(*dsn, log_.adapter());
  ASSERT_TRUE(db) << db.error().text();
  // Asking the session shows that the database name and the charset of the DSN took effect, not
  // merely that the socket accepted a connection.
  auto row = (*db)->first("SELECT DATABASE(), @@character_set_client");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((**row).text(0), database_.name());
  EXPECT_EQ((**row).text(1), "utf8mb4");
}

TEST_P(DatabaseModeTest, EveryValueKindRoundTrips) {
  run_in_mode(GetParam(), [&] {
    ASSERT_TRUE(db_->exec(
        "CREATE TABLE t (id bigint unsigned AUTO_INCREMENT PRIMARY KEY, i bigint, u bigint "
        "unsigned, r double, s text, b mediumblob, d datetime(3), n int, f tinyint)"));
    // The extra 250 milliseconds need the fraction of the datetime(3) column and would be lost in
    // a plain datetime.
    const vantro::Time moment = *vantro::parse_local_datetime("2024-05-01 13:07:09") + 250ms;
    const std::string text = "it's 你好 \\ \"q\"";
    // The length is given because the first byte is zero; built from the literal alone, the string
    // would be empty.
    const std::string bytes{"\0\x01\xff'", 4};
    auto inserted =
        db_->exec("INSERT INTO t (i, u, r, s, b, d, n, f) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                  {dao::integer(-9007199254740993), dao::unsigned_integer(18446744073709551615u),
                   0.1, dao::text(text), dao::blob(bytes), dao::time(moment), nullptr, true});
    ASSERT_TRUE(inserted) << inserted.error().text();
    EXPECT_EQ(inserted->affected_rows, 1u);
    EXPECT_EQ(inserted->insert_id, 1u);

    auto row = db_->first("SELECT i, u, r, s, b, d, n, f FROM t WHERE id = ?",
                          {dao::unsigned_integer(inserted->insert_id)});
    ASSERT_TRUE(row && *row);
    const dao::Row& r = **row;
    EXPECT_EQ(r.int64(0), -9007199254740993);
    EXPECT_EQ(r.uint64(1), 18446744073709551615u);
    EXPECT_EQ(r.real(2), 0.1);
    EXPECT_EQ(r.text(3), text);
    EXPECT_EQ(r.text(4), bytes);
    EXPECT_EQ(r.time(5), moment);
    EXPECT_TRUE(r.is_null(6));
    EXPECT_EQ(r.int64(7), 1);
    // The server holds the local wall-clock time.
    EXPECT_EQ(database_.admin("SELECT d FROM t"), "2024-05-01 13:07:09.250\n");

    const auto lines = log_.lines();
    // The three lines are the CREATE, the INSERT and the SELECT. The admin query goes around the
    // pool and leaves no line.
    ASSERT_EQ(lines.size(), 3u) << log_.text();
    EXPECT_EQ(level_and_body(lines[1]).first, "info");
    // The logged text is for reading: a quote is doubled, the binary blob is replaced by a marker,
    // and .250 loses its trailing zero. The statement itself was sent with placeholders.
    EXPECT_TRUE(level_and_body(lines[1]).second.ends_with(
        "] [rows:1] INSERT INTO t (i, u, r, s, b, d, n, f) VALUES (-9007199254740993, "
        "18446744073709551615, 0.1, 'it''s 你好 \\ \"q\"', '<binary>', "
        "'2024-05-01 13:07:09.25', NULL, true)"))
        << lines[1];
  });
}

TEST_F(DatabaseTest, LogLinesNameTheCallingLineAndTheOutcome) {
  std::vector<int> at;  // the line of each statement below
  // __LINE__ + 1 means the line right below, so each push_back must stay directly above its
  // statement. A blank line or a comment between the two would make the location check fail.
  at.push_back(__LINE__ + 1);
  ASSERT_TRUE(db_->exec("CREATE TABLE t (id int PRIMARY KEY)"));
  at.push_back(__LINE__ + 1);
  ASSERT_TRUE(db_->exec("INSERT INTO t VALUES (?), (?)", {dao::integer(1), dao::integer(2)}));
  at.push_back(__LINE__ + 1);
  auto none = db_->first("SELECT id FROM t WHERE id = ?", {dao::integer(3)});
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  at.push_back(__LINE__ + 1);
  auto all = db_->query("SELECT id FROM t ORDER BY id");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->rows.size(), 2u);
  at.push_back(__LINE__ + 1);
  auto duplicate = db_->exec("INSERT INTO t VALUES (?)", {dao::integer(1)});
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().text(), "Error 1062 (23000): Duplicate entry '1' for key 'PRIMARY'");

  const auto lines = log_.lines();
  // The loop below indexes expected by line number, so this must stop the test unless there are
  // exactly five lines.
  ASSERT_EQ(lines.size(), 5u) << log_.text();
  const std::pair<std::string_view, std::string_view> expected[] = {
      {"info", "[rows:0] CREATE TABLE t (id int PRIMARY KEY)"},
      {"info", "[rows:2] INSERT INTO t VALUES (1), (2)"},
      // Finding no row is not a failure.
      {"info", "[rows:0] SELECT id FROM t WHERE id = 3"},
      {"info", "[rows:2] SELECT id FROM t ORDER BY id"},
      {"error", "[rows:-] INSERT INTO t VALUES (1)"},
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto [level, body] = level_and_body(lines[i]);
    EXPECT_EQ(level, expected[i].first) << lines[i];
    EXPECT_TRUE(body.ends_with(expected[i].second)) << lines[i];
    const std::string location = fmt::format("{}:{}", __FILE__, at[i]);
    // On a failed statement the error text stands between the location and the first bracket; on
    // the others the bracket follows the location at once.
    const std::string after_location =
        level == "error" ? " Error 1062 (23000): Duplicate entry '1' for key 'PRIMARY'[" : "[";
    EXPECT_TRUE(body.starts_with(location + after_location)) << location << " | " << lines[i];
  }
}

TEST_P(DatabaseModeTest, BlobOfTheLargestMediumblobSizeGoesAsLongData) {
  run_in_mode(GetParam(), [&] {
    ASSERT_TRUE(db_->exec("CREATE TABLE f (id int AUTO_INCREMENT PRIMARY KEY, b mediumblob)"));
    // 16 * 1024 * 1024 - 1 is 16777215, the most bytes a mediumblob holds and the number that
    // LENGTH(b) must report below.
    std::string big(16 * 1024 * 1024 - 1, '\0');
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937_64 rng{42};
    for (char& c : big) c = static_cast<char>(rng());
    const std::string small = "a small text blob";
    // The same statement, cached, with long data, then a short value, then an empty one.
    for (const std::string* bytes : {&std::as_const(big), &small, &std::as_const(big)}) {
      // The same statement takes a large value, a small one and the large one again, so anything
      // left over from the previous execution would show up in the rows read below.
      auto inserted = db_->exec("INSERT INTO f (b) VALUES (?)", {dao::blob(*bytes)});
      ASSERT_TRUE(inserted) << inserted.error().text();
    }
    ASSERT_TRUE(db_->exec("INSERT INTO f (b) VALUES (?)", {dao::blob("")}));

    auto rows = db_->query("SELECT b FROM f ORDER BY id");
    ASSERT_TRUE(rows) << rows.error().text();
    ASSERT_EQ(rows->rows.size(), 4u);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both 16 MB values.
    EXPECT_TRUE(rows->rows[0].text_view(0) == big);
    EXPECT_EQ(rows->rows[1].text(0), small);
    EXPECT_TRUE(rows->rows[2].text_view(0) == big);
    EXPECT_EQ(rows->rows[3].text(0), "");
    // An empty blob must be stored as an empty value; reading its text alone wouldn't tell it from
    // NULL.
    EXPECT_FALSE(rows->rows[3].is_null(0));
    EXPECT_EQ(database_.admin("SELECT LENGTH(b), MD5(b) = MD5(b) FROM f ORDER BY id LIMIT 1"),
              "16777215\t1\n");

    const std::string text = log_.text();
    EXPECT_LT(text.size(), 4096u) << "the blob was written into the log";
    EXPECT_NE(text.find("INSERT INTO f (b) VALUES ('<binary>')"), std::string::npos);
    EXPECT_NE(text.find("INSERT INTO f (b) VALUES ('a small text blob')"), std::string::npos);
  });
}

TEST_P(DatabaseModeTest, ColumnsOfOtherTypesReadAsTheirText) {
  run_in_mode(GetParam(), [&] {
    // The row mixes types without a parameter kind of their own. The TIME value lies near the end
    // of its range and is negative with a fraction, and the JSON text is over 300 characters long,
    // so a small fixed buffer would cut it.
    auto rows = db_->query(
        "SELECT CAST('-838:59:59.5' AS TIME(1)), CAST('12:34:56' AS TIME), "
        "CAST(12345678901234.56 AS DECIMAL(20,2)), CAST('2024-05-01' AS DATE), "
        "JSON_OBJECT('k', REPEAT('v', 300)), 2024, NULL, 1.5e300");
    ASSERT_TRUE(rows) << rows.error().text();
    ASSERT_EQ(rows->rows.size(), 1u);
    const dao::Row& r = rows->rows[0];
    EXPECT_EQ(r.text(0), "-838:59:59.5");
    EXPECT_EQ(r.text(1), "12:34:56");
    EXPECT_EQ(r.text(2), "12345678901234.56");
    // A DATE has no time of day and reads as local midnight.
    EXPECT_EQ(r.time(3), *vantro::parse_local_datetime("2024-05-01 00:00:00"));
    EXPECT_EQ(r.text(4), "{\"k\": \"" + std::string(300, 'v') + "\"}");
    EXPECT_EQ(r.int64(5), 2024);
    EXPECT_TRUE(r.is_null(6));
    EXPECT_EQ(r.real(7), 1.5e300);
  });
}

TEST_P(DatabaseModeTest, ValuesNeverChangeWhatAStatementDoes) {
  run_in_mode(GetParam(), [&] {
    ASSERT_TRUE(db_->exec("CREATE TABLE t (s text)"));
    // The text holds a quote that would end a string literal, a second statement, a comment and a
    // question mark. Reading it back unchanged from t shows that it was treated as data and that
    // the table still exists.
    const std::string hostile = "x'); DROP TABLE t; -- ?";
    ASSERT_TRUE(db_->exec("INSERT INTO t VALUES (?)", {dao::text(hostile)}));
    auto rows = db_->query("SELECT s FROM t WHERE s = ?", {dao::text(hostile)});
    ASSERT_TRUE(rows) << rows.error().text();
    ASSERT_EQ(rows->rows.size(), 1u);
    EXPECT_EQ(rows->rows[0].text(0), hostile);
  });
}

TEST_F(DatabaseTest, PoolNeverOpensMoreThanOneHundredConnections) {
  constexpr int kStatements = 200;
  // 200 statements of 0.2 seconds meet a limit of 100 connections, so about half of them have to
  // wait for one to come free. None may fail for that reason.
  db_->set_limits({.max_open = 100, .max_idle = 10, .max_idle_time = 300ms});
  std::atomic<bool> running{true};
  std::atomic<std::size_t> most_open{0};
  // A plain int is enough here: one thread writes it, and it is read after that thread has been
  // joined.
  int most_on_server = 0;
  std::thread server_watch([&] {
    while (running) {
      most_on_server = std::max(most_on_server, server_side_connections(database_.user()));
    }
  });
  std::thread pool_watch([&] {
    while (running) {
      const std::size_t open = db_->open_connections();
      std::size_t seen = most_open;
      // This raises most_open to the new maximum. When the exchange fails, it loads the current
      // value into seen, and the loop ends once that value is no longer smaller.
      while (open > seen && !most_open.compare_exchange_weak(seen, open)) {
      }
      std::this_thread::sleep_for(1ms);
    }
  });

  std::atomic<int> failures{0};
  std::latch start(kStatements);
  std::vector<std::thread> clients;
  for (int i = 0; i < kStatements; ++i) {
    clients.emplace_back([&] {
      // The latch lets the clients go when all 200 threads exist, so that their statements really
      // compete for connections.
      start.arrive_and_wait();
      if (!db_->query("SELECT SLEEP(0.2)")) ++failures;
    });
  }
  for (auto& client : clients) client.join();
  running = false;
  server_watch.join();
  pool_watch.join();

  EXPECT_EQ(failures, 0);
  EXPECT_LE(most_open, 100u);
  EXPECT_GE(most_open, 50u) << "the statements never ran side by side";
  EXPECT_LE(most_on_server, 100);
  EXPECT_GT(most_on_server, 0);
  // Closed once unused for the idle time; they leave the server's list shortly after.
  int on_server = server_side_connections(database_.user());
  // The server drops closed sessions a little later than the pool does, so the count is polled for
  // up to 5 seconds instead of being checked once.
  for (int i = 0; i < 50 && on_server > 10; ++i) {
    std::this_thread::sleep_for(100ms);
    on_server = server_side_connections(database_.user());
  }
  EXPECT_LE(on_server, 10);
  EXPECT_EQ(db_->open_connections(), 10u);
  EXPECT_EQ(static_cast<int>(log_.lines().size()), kStatements);
}

// The server-side ids of `count` connections held at the same time.
std::set<std::int64_t> ids_of_simultaneous_connections(dao::Database& db, int count) {
  // Each thread keeps its connection until all have arrived at the latch, so no connection can
  // serve two of them and the set holds count different ids. The count must not exceed the pool's
  // limit for open connections, or the latch would never be reached by all.
  std::mutex mutex;
  std::set<std::int64_t> ids;
  std::latch all_held(count);
  std::vector<std::thread> holders;
  for (int i = 0; i < count; ++i) {
    holders.emplace_back([&] {
      auto held = db.with_held_connection(
          [&](dao::HeldConnection& connection) -> std::expected<void, dao::DbError> {
            auto id = connection.query("SELECT CONNECTION_ID()");
            if (!id) return std::unexpected(id.error());
            {
              // The lock ends with this block. Held across the wait on the latch, it would keep
              // the other threads from recording their ids and arriving.
              std::lock_guard lock(mutex);
              ids.insert(id->rows.front().int64(0));
            }
            all_held.arrive_and_wait();
            return {};
          });
      EXPECT_TRUE(held) << held.error().text();
    });
  }
  for (auto& holder : holders) holder.join();
  return ids;
}

TEST_F(DatabaseTest, ABurstKeepsItsConnectionsAndAQuietPoolFallsBackToTheIdleLimit) {
  // The burst of 30 goes well over the idle limit of 10, yet its connections must stay until they
  // have been unused for 500 ms.
  db_->set_limits({.max_open = 100, .max_idle = 10, .max_idle_time = 500ms});
  const auto first_burst = ids_of_simultaneous_connections(*db_, 30);
  ASSERT_EQ(first_burst.size(), 30u);
  EXPECT_EQ(db_->open_connections(), 30u);
  const auto second_burst = ids_of_simultaneous_connections(*db_, 30);
  EXPECT_EQ(second_burst, first_burst) << "the second burst opened connections of its own";

  // One second is twice the idle time, so the pool must have fallen back to 10 by then.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(db_->open_connections(), 10u);
  int on_server = server_side_connections(database_.user());
  for (int i = 0; i < 50 && on_server > 10; ++i) {
    std::this_thread::sleep_for(100ms);
    on_server = server_side_connections(database_.user());
  }
  EXPECT_EQ(on_server, 10);
  // The ten kept are the most recently used.
  const auto kept = ids_of_simultaneous_connections(*db_, 10);
  // std::includes needs sorted ranges, which std::set provides. Ids from the first burst mean that
  // no new connection was opened.
  EXPECT_TRUE(std::includes(first_burst.begin(), first_burst.end(), kept.begin(), kept.end()));
}

// The server's status counter of `name` (COM_STMT_PREPARE, COM_STMT_CLOSE) on the held connection.
std::int64_t status_counter(dao::HeldConnection& connection, std::string_view name) {
  // The counter belongs to the session, so both readings must use the same held connection. The
  // query is itself a prepared statement; later readings reuse it with another name as the
  // parameter and so don't raise the prepare count.
  auto rows = connection.query(
      "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = ?",
      {dao::text(name)});
  EXPECT_TRUE(rows && rows->rows.size() == 1);
  return rows && !rows->rows.empty() ? std::stoll(rows->rows[0].text(0)) : -1;
}

TEST_P(DatabaseModeTest, ConnectionsKeepABoundedCacheOfPreparedStatements) {
  run_in_mode(GetParam(), [&] {
    auto checked = db_->with_held_connection(
        [](dao::HeldConnection& connection) -> std::expected<void, dao::DbError> {
          const std::int64_t prepared = status_counter(connection, "COM_STMT_PREPARE");
          for (int i = 0; i < 5; ++i) EXPECT_TRUE(connection.query("SELECT ?", {dao::integer(i)}));
          // Five executions with different values add one prepare, because the cache goes by the
          // text of the statement and not by its values.
          EXPECT_EQ(status_counter(connection, "COM_STMT_PREPARE"), prepared + 1);

          // Many different statements: the least recently used ones are closed on the server.
          const std::int64_t closed = status_counter(connection, "COM_STMT_CLOSE");
          std::vector<std::string> statements;
          // The number is written into the text here, which makes 100 different statements, unlike
          // the parameter used above.
          for (int i = 0; i < 100; ++i) statements.push_back(fmt::format("SELECT {}", i));
          for (const std::string& sql : statements) EXPECT_TRUE(connection.query(sql));
          const std::int64_t closed_now = status_counter(connection, "COM_STMT_CLOSE");
          // At least 30 closes among 100 new statements show that the cache has a limit, without
          // tying the test to its exact size.
          EXPECT_GE(closed_now - closed, 30);
          EXPECT_LE(closed_now - closed, 100);
          return {};
        });
    EXPECT_TRUE(checked);
  });
}

TEST_P(DatabaseModeTest, HeldConnectionStaysOneConnectionThroughout) {
  run_in_mode(GetParam(), [&] {
    // Named locks are shared by the whole server, so the database name keeps runs beside each
    // other from blocking one another.
    const std::string lock_name = "vantro-test-" + database_.name();
    auto ids =
        db_->with_held_connection([&](dao::HeldConnection& connection)
                                      -> std::expected<std::vector<std::int64_t>, dao::DbError> {
          std::vector<std::int64_t> seen;
          // GET_LOCK ties the lock to one session. If the held connection were exchanged midway,
          // the lock would be gone or could not be released.
          EXPECT_TRUE(connection.query("SELECT GET_LOCK(?, 5)", {dao::text(lock_name)}));
          // Other statements meanwhile take other connections and see the lock as taken.
          auto used = db_->first("SELECT IS_FREE_LOCK(?)", {dao::text(lock_name)});
          EXPECT_TRUE(used && *used && (**used).int64(0) == 0);
          for (int i = 0; i < 3; ++i) {
            auto rows = connection.query("SELECT CONNECTION_ID()");
            if (!rows) return std::unexpected(rows.error());
            seen.push_back(rows->rows.at(0).int64(0));
          }
          EXPECT_TRUE(connection.query("SELECT RELEASE_LOCK(?)", {dao::text(lock_name)}));
          return seen;
        });
    ASSERT_TRUE(ids) << ids.error().text();
    ASSERT_EQ(ids->size(), 3u);
    EXPECT_EQ((*ids)[0], (*ids)[1]);
    EXPECT_EQ((*ids)[1], (*ids)[2]);
  });
}

TEST_F(DatabaseTest, DiscardedHeldConnectionIsNotReused) {
  const std::int64_t first_id = connection_id(*db_);
  const std::size_t open_before = db_->open_connections();
  auto discarded = db_->with_held_connection(
      [](dao::HeldConnection& connection) -> std::expected<void, dao::DbError> {
        connection.discard();
        return {};
      });
  ASSERT_TRUE(discarded);
  // The discarded connection leaves the count at once, so the pool has to open another one for the
  // next statement, which the different id confirms.
  EXPECT_EQ(db_->open_connections(), open_before - 1);
  EXPECT_NE(connection_id(*db_), first_id);
}

TEST_P(DatabaseModeTest, StatementThatMayHaveRunIsNeverRepeated) {
  run_in_mode(GetParam(), [&] {
    std::atomic<bool> finished{false};
    std::expected<dao::QueryResult, dao::DbError> result;
    // The time starts before the statement does. Running the 5-second sleep again would push the
    // total past the 4 seconds allowed below.
    const auto begin = std::chrono::steady_clock::now();
    std::thread client([&] {
      result = db_->query("SELECT SLEEP(5)");
      finished = true;
    });
    std::string id;
    for (int i = 0; i < 100 && id.empty(); ++i) {
      // INFO is compared with the exact statement, so the polling query never finds itself. The
      // kill must wait until the server is running the statement, since one that had not been sent
      // could rightly be tried again.
      id = trimmed(testing_support::admin_sql(
          fmt::format("SELECT ID FROM information_schema.PROCESSLIST WHERE USER = '{}' AND INFO = "
                      "'SELECT SLEEP(5)'",
                      database_.user())));
      if (id.empty()) std::this_thread::sleep_for(20ms);
    }
    ASSERT_FALSE(id.empty()) << "the statement never showed on the server";
    testing_support::admin_sql("KILL CONNECTION " + id);
    // The client thread writes result, so it may be read only after this join.
    client.join();
    const auto elapsed = std::chrono::steady_clock::now() - begin;

    ASSERT_FALSE(result) << "the killed statement was run again";
    EXPECT_TRUE(result.error().is_connection_error()) << result.error().text();
    EXPECT_LT(elapsed, 4s);
    const auto lines = log_.lines();
    ASSERT_EQ(lines.size(), 1u) << log_.text();
    EXPECT_EQ(level_and_body(lines[0]).first, "error");
    EXPECT_TRUE(lines[0].ends_with("] [rows:-] SELECT SLEEP(5)\r\n")) << lines[0];

    // The broken connection was dropped; the next statement gets a working one.
    auto next = db_->query("SELECT 1");
    EXPECT_TRUE(next) << next.error().text();
  });
}

TEST_P(DatabaseModeTest, IdleConnectionClosedByTheServerIsReplaced) {
  run_in_mode(GetParam(), [&] {
    const std::int64_t id = connection_id(*db_);
    testing_support::admin_sql(fmt::format("KILL CONNECTION {}", id));
    // Long enough idle for the pool to look at it before lending it again.
    std::this_thread::sleep_for(dao::kLivenessCheckAfterIdle + 50ms);
    auto row = db_->first("SELECT CONNECTION_ID()");
    ASSERT_TRUE(row) << row.error().text();
    EXPECT_NE((**row).int64(0), id);
    // Without an error line, the replacement stayed inside the pool: the caller's statement
    // neither failed nor left a trace of the dead connection.
    EXPECT_EQ(log_.text().find("[error]"), std::string::npos) << log_.text();
  });
}

// A connection given back a moment ago is lent without the liveness check: one the server
// closed in that moment may fail the statement it is lent for (a connection error, never a
// wrong answer), and is dropped, not lent again.
TEST_P(DatabaseModeTest, ConnectionClosedByTheServerJustAfterItsUseFailsAtMostOneStatement) {
  run_in_mode(GetParam(), [&] {
    const std::int64_t id = connection_id(*db_);
    testing_support::admin_sql(fmt::format("KILL CONNECTION {}", id));
    auto first = db_->first("SELECT CONNECTION_ID()");
    if (first) {
      EXPECT_NE((**first).int64(0), id);
    } else {
      EXPECT_TRUE(first.error().is_connection_error()) << first.error().text();
    }
    // Whatever became of the first statement, the following ones must succeed and must not be
    // given the killed connection.
    for (int i = 0; i < 3; ++i) {
      auto row = db_->first("SELECT CONNECTION_ID()");
      ASSERT_TRUE(row) << row.error().text();
      EXPECT_NE((**row).int64(0), id);
    }
  });
}

// The pool reaches the server through a relay that can cut a connection unnoticed.
// Statements inside coroutines wait without holding their thread: coroutines of one thread
// all reach the server and wait there at once.
TEST_F(DatabaseTest, CoroutinesOfOneThreadWaitAtTheServerTogether) {
  ASSERT_TRUE(db_->exec("CREATE TABLE t (id int)"));
  constexpr int kCoroutines = 4;
  // The optional lets the test release the table at a chosen point with reset(), while the hold is
  // still released on an early exit.
  std::optional<testing_support::TableHold> hold(std::in_place, database_, "t");
  boost::asio::io_context loop;
  std::atomic<int> answered = 0;
  for (int i = 0; i < kCoroutines; ++i) {
    boost::asio::spawn(
        loop,
        [&](boost::asio::yield_context yield) {
          const vantro::InCoroutine marked(yield);
          if (db_->first("SELECT COUNT(*) FROM t")) ++answered;
        },
        boost::asio::detached);
  }
  // The loop runs on a single thread of its own, leaving the test thread free to watch the server.
  // If a statement blocked that loop thread, a second waiter would never appear and
  // wait_for_waiters(4) would not be met.
  std::thread runner([&] { loop.run(); });
  hold->wait_for_waiters(kCoroutines);
  EXPECT_EQ(answered, 0);
  hold.reset();
  runner.join();
  EXPECT_EQ(answered, kCoroutines);
  // Four statements waiting at once need four connections; the one used for CREATE TABLE is among
  // them.
  EXPECT_EQ(db_->open_connections(), static_cast<std::size_t>(kCoroutines));
}

// A connection's socket stays registered on the loop that used it last, and the pool gives a
// coroutine a connection of its own loop first. A loop that goes takes its sockets with it,
// and the pool, which outlives it, keeps and uses those connections.
TEST_F(DatabaseTest, ConnectionsStayWithTheirLoopAndOutliveIt) {
  // A socket moves to a loop only when a call waits on it, and an answer can be there before
  // the first read: these statements take long enough to be waited for.
  const auto waited_for_id = [&] {
    auto row = db_->first("SELECT CONNECTION_ID(), SLEEP(0.05)");
    EXPECT_TRUE(row && *row);
    return row && *row ? (**row).int64(0) : -1;
  };
  boost::asio::io_context first;
  std::set<std::int64_t> ids_on_first;
  // The second coroutine starts while the first waits on its connection: two connections.
  run_on(
      first, [&] { ids_on_first.insert(waited_for_id()); }, 2);
  ASSERT_EQ(ids_on_first.size(), 2u);
  {
    // The inner block ends the second loop's life while the pool still holds the connection that
    // was last used on it.
    boost::asio::io_context second;
    std::int64_t moved = -1;
    run_on(second, [&] { moved = waited_for_id(); });  // the last one given back
    EXPECT_TRUE(ids_on_first.contains(moved));
    std::int64_t again = -1;
    // Both connections are idle now, and the moved one was used last. Picking by recent use alone
    // would hand it back, so getting the other one shows that the loop's own connection comes
    // first.
    run_on(first, [&] { again = waited_for_id(); });
    EXPECT_TRUE(ids_on_first.contains(again));
    EXPECT_NE(again, moved) << "the first loop took the connection the second one had";
  }
  // The second loop is gone; its connection serves a thread and a third loop.
  std::set<std::int64_t> ids_after;
  for (int i = 0; i < 2; ++i) ids_after.insert(connection_id(*db_));
  boost::asio::io_context third;
  for (int i = 0; i < 2; ++i) run_on(third, [&] { ids_after.insert(connection_id(*db_)); });
  // Each id seen afterwards is one of the first two, so losing a loop made the pool neither drop
  // nor replace a connection.
  EXPECT_TRUE(std::ranges::includes(ids_on_first, ids_after));
  EXPECT_EQ(db_->open_connections(), 2u);
}

// Only the pool goes through the proxy, by way of the changed port. The counts of rows_on_server
// come from admin, which doesn't use the pool and can't trigger a cut meant for it. SetUp clears
// the log after creating the table, so tests count their own lines.
class CutConnectionTest : public ::testing::TestWithParam<StatementMode> {
 protected:
  void SetUp() override {
    auto dsn = dao::parse_dsn(database_.dsn());
    ASSERT_TRUE(dsn);
    dsn->port = static_cast<unsigned>(proxy_.port());
    auto db = dao::Database::open(*dsn, log_.adapter());
    ASSERT_TRUE(db) << db.error().text();
    db_ = std::move(*db);
    ASSERT_TRUE(db_->exec("CREATE TABLE t (v int)"));
    log_.clear();
  }

  std::string rows_on_server() const { return database_.admin("SELECT COUNT(*) FROM t"); }

  testing_support::TestDatabase database_;
  testing_support::CuttingProxy proxy_{testing_support::mariadb_port()};
  testing_support::CapturedLog log_;
  std::unique_ptr<dao::Database> db_;
};

TEST_P(CutConnectionTest, StatementLostBeforeTheServerSawItRunsOnceOnAFreshConnection) {
  run_in_mode(GetParam(), [&] {
    const std::int64_t first_connection = connection_id(*db_);
    log_.clear();
    // The statement is new to the connection: preparing it is the first thing sent.
    proxy_.cut_next_message();
    auto inserted = db_->exec("INSERT INTO t VALUES (?)", {dao::integer(1)});
    ASSERT_TRUE(inserted) << inserted.error().text();
    EXPECT_EQ(proxy_.cuts(), 1);
    // One row means that the statement was neither lost with the connection nor run twice.
    EXPECT_EQ(rows_on_server(), "1\n");
    const auto lines = log_.lines();
    // The cut and the second try leave no line of their own: the log shows one statement that
    // succeeded.
    ASSERT_EQ(lines.size(), 1u) << log_.text();
    EXPECT_EQ(level_and_body(lines[0]).first, "info");
    EXPECT_NE(connection_id(*db_), first_connection);
  });
}

TEST_P(CutConnectionTest, StatementThatWasSentIsNeverRepeated) {
  run_in_mode(GetParam(), [&] {
    // This run also prepares the statement on the connection, which decides what the next message
    // is and therefore whether a repeat would be allowed.
    ASSERT_TRUE(db_->exec("INSERT INTO t VALUES (?)", {dao::integer(1)}));
    // Prepared and cached: executing it is the first thing sent, and it may have run.
    proxy_.cut_next_message();
    auto again = db_->exec("INSERT INTO t VALUES (?)", {dao::integer(2)});
    ASSERT_FALSE(again) << "the statement was repeated";
    EXPECT_TRUE(again.error().is_connection_error()) << again.error().text();
    EXPECT_EQ(proxy_.cuts(), 1);
    // The proxy dropped the message before the server saw it, so the second value was not stored.
    // The client can't know that and must report a failure instead of trying again.
    EXPECT_EQ(rows_on_server(), "1\n");
    const auto lines = log_.lines();
    ASSERT_EQ(lines.size(), 2u) << log_.text();
    EXPECT_EQ(level_and_body(lines[1]).first, "error");

    auto next = db_->exec("INSERT INTO t VALUES (?)", {dao::integer(3)});
    EXPECT_TRUE(next) << next.error().text();
    EXPECT_EQ(rows_on_server(), "2\n");
  });
}

// The pool behind a relay that stops forwarding, with a short statement limit.
class PartitionTest : public ::testing::TestWithParam<StatementMode> {
 protected:
  // The limits are short so that a stalled call ends within seconds, and the tests derive their
  // time bounds from them.
  static constexpr dao::DbTimeouts kTimeouts{
      .connect = 1s, .read = 2s, .write = 2s, .pool_wait = 1s};

  void SetUp() override {
    auto dsn = dao::parse_dsn(database_.dsn());
    ASSERT_TRUE(dsn);
    dsn->port = static_cast<unsigned>(proxy_.port());
    auto db = dao::Database::open(*dsn, log_.adapter(), kTimeouts);
    ASSERT_TRUE(db) << db.error().text();
    db_ = std::move(*db);
  }

  // How long `fn` takes, and what it gave.
  template <class Fn>
  static auto timed(Fn fn) {
    // The steady clock is not affected by changes of the system time, which could otherwise break
    // the bounds.
    const auto begin = std::chrono::steady_clock::now();
    auto result = fn();
    return std::pair{std::move(result), std::chrono::steady_clock::now() - begin};
  }

  testing_support::TestDatabase database_;
  testing_support::CuttingProxy proxy_{testing_support::mariadb_port()};
  testing_support::CapturedLog log_;
  std::unique_ptr<dao::Database> db_;
};

TEST_P(PartitionTest, AStatementWhoseAnswerNeverComesFailsAtItsLimitAndItsConnectionIsDropped) {
  run_in_mode(GetParam(), [&] {
    // The first run prepares the statement, so in the stalled one it is the execution that gets no
    // answer, and that may not be repeated.
    ASSERT_TRUE(db_->first("SELECT ?", {dao::integer(1)}));
    ASSERT_EQ(db_->open_connections(), 1u);
    proxy_.stop_forwarding();
    auto [stalled, took] = timed([&] { return db_->first("SELECT ?", {dao::integer(2)}); });
    ASSERT_FALSE(stalled);
    EXPECT_TRUE(stalled.error().is_connection_error()) << stalled.error().text();
    // The read limit is 2 seconds, so an earlier failure would have another cause, and 4 seconds
    // leaves room for a slow machine but not for a second full wait after the first.
    EXPECT_GE(took, 2s);
    EXPECT_LT(took, 4s);
    // The connection must go: an answer that arrives late on it could be taken for the answer to
    // the next statement.
    EXPECT_EQ(db_->open_connections(), 0u);

    proxy_.resume_forwarding();
    auto [served, recovered_in] = timed([&] { return db_->first("SELECT ?", {dao::integer(3)}); });
    ASSERT_TRUE(served && *served) << (served ? "no row" : served.error().text());
    EXPECT_EQ((**served).int64(0), 3);
    EXPECT_LT(recovered_in, 1s);
  });
}

TEST_P(PartitionTest, ABlackholedConnectFailsWithinTheConnectLimit) {
  run_in_mode(GetParam(), [&] {
    // The proxy's listener still takes connections in this state, so a new one isn't refused but
    // gets no greeting from the server. The limit therefore has to cover the login as well as the
    // TCP connect.
    proxy_.stop_forwarding();
    auto [refused, took] = timed([&] { return db_->first("SELECT 1"); });
    ASSERT_FALSE(refused);
    EXPECT_LT(took, 5s);
    EXPECT_EQ(db_->open_connections(), 0u);
    proxy_.resume_forwarding();
    EXPECT_TRUE(db_->first("SELECT 1"));
  });
}

TEST_P(PartitionTest, WaitingForAFreeConnectionEndsAtItsLimit) {
  run_in_mode(GetParam(), [&] {
    // With one connection allowed, the holder thread takes the whole pool and any other statement
    // has to wait.
    db_->set_limits({.max_open = 1, .max_idle = 1});
    std::latch held(1);
    std::latch release(1);
    std::thread holder([&] {
      auto kept =
          db_->with_held_connection([&](dao::HeldConnection&) -> std::expected<void, dao::DbError> {
            held.count_down();
            release.wait();
            return {};
          });
      EXPECT_TRUE(kept);
    });
    // Timing may begin only once the connection is taken; without this wait the statement below
    // could get it first.
    held.wait();
    auto [waited, took] = timed([&] { return db_->first("SELECT 1"); });
    // The holder is released and joined before the assertions, because an early return with the
    // thread still running would end the test process.
    release.count_down();
    holder.join();
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().message, dao::kPoolWaitTimeoutText);
    EXPECT_GE(took, 1s);
    EXPECT_TRUE(db_->first("SELECT 1"));
  });
}

const auto kBothModes = ::testing::Values(StatementMode::blocking, StatementMode::coroutine);
const auto kModeName = [](const ::testing::TestParamInfo<StatementMode>& info) {
  return testing_support::mode_name(info.param);
};
// A parameterized suite runs only through such a line, so a new suite that should cover both modes
// needs one too.
INSTANTIATE_TEST_SUITE_P(BothModes, DatabaseModeTest, kBothModes, kModeName);
INSTANTIATE_TEST_SUITE_P(BothModes, CutConnectionTest, kBothModes, kModeName);
INSTANTIATE_TEST_SUITE_P(BothModes, PartitionTest, kBothModes, kModeName);

// A MariaDB server of this test's own, so that restarting it disturbs no other test.
class OwnServer {
 public:
  // The random suffix gives each server a directory of its own. The port is chosen once and kept,
  // so the DSN stays valid when the server is stopped and started again. The names passed to
  // provision must match those in dsn().
  OwnServer()
      : dir_(std::filesystem::temp_directory_path() /
             ("vantro-restart-" + testing_support::random_suffix())),
        port_(trimmed(testing_support::run_command(VANTRO_SOURCE_DIR "/scripts/free-port"))) {
    start();
    testing_support::run_command(fmt::format("{}/scripts/mariadb provision {} app app_user pw 2>&1",
                                             VANTRO_SOURCE_DIR, dir_.string()));
  }
  // An exception leaving a destructor would end the process, so a failed stop is swallowed. The
  // server is stopped before its directory is removed.
  ~OwnServer() {
    try {
      stop();
    } catch (const std::exception&) {
    }
    std::filesystem::remove_all(dir_);
  }

  void start() const {
    testing_support::run_command(fmt::format("{}/scripts/mariadb start {} {} 2>&1",
                                             VANTRO_SOURCE_DIR, dir_.string(), port_));
  }
  void stop() const {
    testing_support::run_command(
        fmt::format("{}/scripts/mariadb stop {} 2>&1", VANTRO_SOURCE_DIR, dir_.string()));
  }
  std::string dsn() const {
    return fmt::format("app_user:pw@tcp(127.0.0.1:{})/app?charset=utf8mb4&parseTime=true&loc=Local",
                       port_);
  }

 private:
  std::filesystem::path dir_;
  std::string port_;
};

// Runs `count` statements at once, each with a value, so that several pooled connections
// each cache the prepared statement.
int failures_of_concurrent_statements(dao::Database& db, int count) {
  std::atomic<int> failures{0};
  std::latch start(count);
  std::vector<std::thread> clients;
  for (int i = 0; i < count; ++i) {
    clients.emplace_back([&, i] {
      start.arrive_and_wait();
      // The short sleep makes the statements overlap, so one connection can't serve them all in
      // turn.
      auto rows = db.query("SELECT ?, SLEEP(0.05)", {dao::integer(i)});
      if (!rows) {
        ADD_FAILURE() << rows.error().text();
        ++failures;
      }
    });
  }
  for (auto& client : clients) client.join();
  return failures;
}

// Holds `count` connections at once, each running the statement of `id`, so that all of them
// go back to the pool idle with the statement prepared.
void hold_connections(dao::Database& db, int count, std::int64_t id) {
  if (count == 0) return;
  auto held = db.with_held_connection(
      [&](dao::HeldConnection& connection) -> std::expected<void, dao::DbError> {
        auto rows = connection.query("SELECT id FROM t WHERE id = ?", {dao::integer(id)});
        if (!rows) return std::unexpected(rows.error());
        // The recursive call runs while this connection is still held, so each level has to take
        // another one. A count of 8 holds eight connections at the deepest point, and they go back
        // to the pool as the calls return.
        hold_connections(db, count - 1, id);
        return {};
      });
  EXPECT_TRUE(held) << held.error().text();
}

TEST(DatabaseRestartTest, StatementsAfterAServerRestartSucceed) {
  OwnServer server;
  testing_support::CapturedLog log;
  auto db = open_database(server.dsn(), log.adapter());
  ASSERT_TRUE(db->exec("CREATE TABLE t (id int PRIMARY KEY)"));
  ASSERT_TRUE(db->exec("INSERT INTO t VALUES (?)", {dao::integer(1)}));
  hold_connections(*db, 8, 1);
  ASSERT_EQ(db->open_connections(), 8u);

  server.stop();
  server.start();

  // Every pooled connection is dead now; none of that reaches the callers.
  auto row = db->first("SELECT id FROM t WHERE id = ?", {dao::integer(1)});
  ASSERT_TRUE(row) << row.error().text();
  EXPECT_TRUE(*row);
  for (int i = 0; i < 12; ++i) {
    // The ids run from 100 to 111 and so never meet the row with id 1 from before the restart. A
    // duplicate key error here would mean that an insert had been run twice.
    auto inserted = db->exec("INSERT INTO t VALUES (?)", {dao::integer(100 + i)});
    EXPECT_TRUE(inserted) << inserted.error().text();
  }
  // Ten statements at once are more than the eight connections that were pooled before the
  // restart.
  EXPECT_EQ(failures_of_concurrent_statements(*db, 10), 0);
  EXPECT_EQ(log.text().find("[error]"), std::string::npos) << log.text();
}

}  // namespace
