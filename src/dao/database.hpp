// The connection pool and the statements that run on it. Every statement is prepared with
// its values bound as parameters, and every statement is written to the statement log.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "dao/db_error.hpp"
#include "dao/dsn.hpp"
#include "dao/value.hpp"
#include "logger/sql_log_adapter.hpp"

namespace vantro {
class CoroutineWait;
}

namespace vantro::dao {

class DbConnection;
struct StatementOutcome;

// Closes a connection; lets the pool hold connections without the driver's headers.
struct DbConnectionCloser {
  void operator()(DbConnection* connection) const;
};
using DbConnectionPtr = std::unique_ptr<DbConnection, DbConnectionCloser>;

// A connection beyond the idle limit is closed once it has gone unused this long, so that
// a burst keeps its connections and a quiet pool falls back to the idle limit.
inline constexpr std::chrono::seconds kIdleConnectionLifetime{60};
// A connection given back less than this long ago is lent again as it is: checking that the
// server has not closed it costs a system call, and a busy pool lends its connections again
// within milliseconds. One idle for longer is checked first.
inline constexpr std::chrono::milliseconds kLivenessCheckAfterIdle{50};

struct PoolLimits {
  std::size_t max_open = 100;
  std::size_t max_idle = 10;
  std::chrono::milliseconds max_idle_time = kIdleConnectionLifetime;
};

// Every wait on the database ends: a partitioned network or a stalled server fails the
// statement instead of holding its worker for good.
inline constexpr std::chrono::seconds kConnectTimeout{3};
// Reads and writes of one statement: room for a 16 MiB file over a slow link.
inline constexpr std::chrono::seconds kStatementTimeout{30};
// A borrower waiting at the open limit for a connection to come back.
inline constexpr std::chrono::seconds kPoolWaitTimeout{10};

struct DbTimeouts {
  std::chrono::seconds connect = kConnectTimeout;
  std::chrono::seconds read = kStatementTimeout;
  std::chrono::seconds write = kStatementTimeout;
  std::chrono::milliseconds pool_wait = kPoolWaitTimeout;
};

// The failure of a statement that found no free connection within kPoolWaitTimeout.
inline constexpr unsigned kPoolWaitTimeoutCode = 0;
inline constexpr std::string_view kPoolWaitTimeoutText =
    "timed out waiting for a free database connection";

// Runs statements on one connection held for a short sequence (a named lock around a
// look-up and an insert). Obtained from Database::with_held_connection only.
class Database;

class HeldConnection {
 public:
  std::expected<ExecResult, DbError> exec(
      std::string_view sql, std::initializer_list<Param> params = {},
      std::source_location where = std::source_location::current());
  std::expected<QueryResult, DbError> query(
      std::string_view sql, std::initializer_list<Param> params = {},
      std::source_location where = std::source_location::current());
  std::expected<ExecResult, DbError> exec(std::string_view sql, std::span<const Param> params,
                                          std::source_location where);
  std::expected<QueryResult, DbError> query(std::string_view sql, std::span<const Param> params,
                                            std::source_location where);

 private:
  friend class Database;
  HeldConnection(Database& owner, DbConnection& connection, const logger::SqlLogAdapter& log)
      : owner_(owner), connection_(connection), log_(log) {}
  Database& owner_;
  DbConnection& connection_;
  const logger::SqlLogAdapter& log_;

 public:
  // Drops the held connection when it comes back (its state is in doubt, e.g. a named lock
  // that could not be released).
  void discard();
};

class Database {
 public:
  // Connects once (asking the server version) so that a bad DSN or an unreachable server
  // shows at start. The adapter receives every statement from then on.
  static std::expected<std::unique_ptr<Database>, DbError> open(const Dsn& dsn,
                                                                const logger::SqlLogAdapter& log,
                                                                DbTimeouts timeouts = {});
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  void set_limits(PoolLimits limits);

  // One statement on a pooled connection. A statement that provably never reached the
  // server (its connection was found dead, or preparing it failed on the connection) is
  // tried once more on a fresh connection; one that may have run is never repeated.
  std::expected<ExecResult, DbError> exec(
      std::string_view sql, std::initializer_list<Param> params = {},
      std::source_location where = std::source_location::current());
  std::expected<QueryResult, DbError> query(
      std::string_view sql, std::initializer_list<Param> params = {},
      std::source_location where = std::source_location::current());
  std::expected<ExecResult, DbError> exec(std::string_view sql, std::span<const Param> params,
                                          std::source_location where);
  std::expected<QueryResult, DbError> query(std::string_view sql, std::span<const Param> params,
                                            std::source_location where);

  // Looks up at most one row. Finding none is not a failure: the statement log records it
  // as the record-not-found case, and the result is an empty optional.
  std::expected<std::optional<Row>, DbError> first(
      std::string_view sql, std::initializer_list<Param> params = {},
      std::source_location where = std::source_location::current());

  // Holds one pooled connection for the whole of `fn(HeldConnection&)`. When `fn` leaves the
  // connection in doubt it must report so through the result; a broken connection is
  // dropped when it comes back.
  template <class Fn>
  auto with_held_connection(Fn&& fn) {
    using Result = std::invoke_result_t<Fn, HeldConnection&>;
    auto lease = borrow();
    if (!lease) return Result{std::unexpect, lease.error()};
    HeldConnection held(*this, lease->connection(), log_);
    return fn(held);
  }

  const std::string& server_version() const { return server_version_; }
  const std::string& database_name() const { return dsn_.database; }
  bool is_mariadb() const { return server_version_.find("MariaDB") != std::string::npos; }

  // Open connections right now (for tests and the benchmark).
  std::size_t open_connections() const;

  // The pool's figures: connections now, and counts since start.
  struct PoolStats {
    std::size_t in_use = 0;
    std::size_t idle = 0;
    std::size_t waiting = 0;
    std::uint64_t waits = 0;  // borrows that found every connection busy at the open limit
    std::chrono::nanoseconds wait_time{};
    std::uint64_t wait_timeouts = 0;
    std::uint64_t statements_ok = 0;
    std::uint64_t statements_failed = 0;
  };
  PoolStats pool_stats() const;

 private:
  // A borrowed connection, given back (or dropped when broken) when the lease ends.
  class Lease {
   public:
    Lease(Database& owner, DbConnectionPtr connection);
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    DbConnection& connection() { return *connection_; }

   private:
    Database* owner_;
    DbConnectionPtr connection_;
  };

  Database(Dsn dsn, const logger::SqlLogAdapter& log, DbTimeouts timeouts);

  // A connection given back, since when it has been unused, and the event loop its socket
  // was on then (kept here, so that choosing one reads no connection).
  struct IdleConnection {
    DbConnectionPtr connection;
    std::chrono::steady_clock::time_point since;
    const void* loop = nullptr;
  };

  std::expected<Lease, DbError> borrow();
  IdleConnection take_idle(const void* loop);  // under the lock, idle_ not empty
  static bool still_usable(const IdleConnection& idle);
  std::expected<StatementOutcome, DbError> run_pooled(std::string_view sql,
                                                      std::span<const Param> params,
                                                      std::source_location where, bool expect_row);
  void give_back(DbConnectionPtr connection);
  // Waits without blocking the coroutine's thread; true when woken.
  bool wait_in_coroutine(std::unique_lock<std::mutex>& lock,
                         std::chrono::steady_clock::time_point deadline);
  void wake_waiters(bool all);
  void count_outcome(bool ok);
  friend class HeldConnection;
  // Takes out the connections beyond the idle limit that have been unused for too long.
  std::vector<DbConnectionPtr> take_expired(std::chrono::steady_clock::time_point now);
  void close_expired_connections(std::stop_token stop);

  Dsn dsn_;
  const logger::SqlLogAdapter& log_;
  DbTimeouts timeouts_;
  std::string server_version_;

  mutable std::mutex mutex_;
  std::condition_variable available_;
  // Least recently used first: borrowers take from the back, expiry looks at the front.
  std::vector<IdleConnection> idle_;
  std::size_t open_ = 0;
  std::size_t waiting_ = 0;  // borrowers blocked at the open limit
  std::deque<std::shared_ptr<CoroutineWait>> coroutine_waiters_;  // first in, first out
  std::uint64_t waits_ = 0;
  std::chrono::nanoseconds wait_time_{};
  std::uint64_t wait_timeouts_ = 0;
  std::atomic<std::uint64_t> statements_ok_ = 0;
  std::atomic<std::uint64_t> statements_failed_ = 0;
  PoolLimits limits_;
  std::uint64_t limits_version_ = 0;
  std::condition_variable_any limits_changed_;
  std::jthread expiry_;  // last: it stops and joins before the pool goes
};

}  // namespace vantro::dao
