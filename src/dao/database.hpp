// The connection pool and the statements that run on it. Every statement is prepared with
// its values bound as parameters, and every statement is written to the statement log.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <expected>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "dao/db_error.hpp"
#include "dao/dsn.hpp"
#include "dao/value.hpp"
#include "logger/sql_log_adapter.hpp"

namespace vantro::dao {

class Connection;
struct StatementOutcome;

// Closes a connection; lets the pool hold connections without the driver's headers.
struct ConnectionCloser {
  void operator()(Connection* connection) const;
};
using ConnectionPtr = std::unique_ptr<Connection, ConnectionCloser>;

struct PoolLimits {
  std::size_t max_open = 100;
  std::size_t max_idle = 10;
};

// Runs statements on one connection held for a short sequence (a named lock around a
// look-up and an insert). Obtained from Database::with_session only.
class Session {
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
  Session(Connection& connection, const logger::SqlLogAdapter& log)
      : connection_(connection), log_(log) {}
  Connection& connection_;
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
                                                                const logger::SqlLogAdapter& log);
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

  // Holds one pooled connection for the whole of `fn(Session&)`. When `fn` leaves the
  // connection in doubt it must report so through the result; a broken connection is
  // dropped when it comes back.
  template <class Fn>
  auto with_session(Fn&& fn) {
    using Result = std::invoke_result_t<Fn, Session&>;
    auto lease = borrow();
    if (!lease) return Result{std::unexpect, lease.error()};
    Session session(lease->connection(), log_);
    return fn(session);
  }

  const std::string& server_version() const { return server_version_; }
  bool is_mariadb() const { return server_version_.find("MariaDB") != std::string::npos; }

  // Open connections right now (for tests and the benchmark).
  std::size_t open_connections() const;

 private:
  // A borrowed connection, given back (or dropped when broken) when the lease ends.
  class Lease {
   public:
    Lease(Database& owner, ConnectionPtr connection);
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Connection& connection() { return *connection_; }

   private:
    Database* owner_;
    ConnectionPtr connection_;
  };

  Database(Dsn dsn, const logger::SqlLogAdapter& log) : dsn_(std::move(dsn)), log_(log) {}

  std::expected<Lease, DbError> borrow();
  std::expected<StatementOutcome, DbError> run_pooled(std::string_view sql,
                                                      std::span<const Param> params,
                                                      std::source_location where, bool expect_row);
  void give_back(ConnectionPtr connection);

  Dsn dsn_;
  const logger::SqlLogAdapter& log_;
  std::string server_version_;

  mutable std::mutex mutex_;
  std::condition_variable available_;
  std::vector<ConnectionPtr> idle_;
  std::size_t open_ = 0;
  std::size_t waiting_ = 0;  // borrowers blocked at the open limit
  PoolLimits limits_;
};

}  // namespace vantro::dao
