// One client connection with its cache of prepared statements.
#pragma once

#include <mysql.h>

#include <cstddef>
#include <expected>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "dao/coroutine.hpp"
#include "dao/database.hpp"
#include "dao/db_error.hpp"
#include "dao/dsn.hpp"
#include "dao/value.hpp"

namespace vantro::dao {

// What running a statement gave: rows (for statements that return them) and counts.
struct StatementOutcome {
  bool has_rows = false;
  QueryResult result;
  ExecResult exec;
  // Rows for the statement log: rows returned, or rows affected.
  std::int64_t logged_rows() const {
    return has_rows ? static_cast<std::int64_t>(result.rows.size())
                    : static_cast<std::int64_t>(exec.affected_rows);
  }
};

struct StatementFailure {
  DbError error;
  // True when the statement certainly never ran, so running it again elsewhere is safe.
  bool never_reached_server = false;
};

class DbConnection {
 public:
  static std::expected<DbConnectionPtr, DbError> connect(const Dsn& dsn, DbTimeouts timeouts);
  ~DbConnection();
  DbConnection(const DbConnection&) = delete;
  DbConnection& operator=(const DbConnection&) = delete;

  std::expected<StatementOutcome, StatementFailure> run(std::string_view sql,
                                                        std::span<const Param> params);

  // Without a round trip: false when the server has closed the connection (after a server
  // restart or an idle timeout the socket reads as closed).
  bool looks_alive() const;
  // A round trip to the server within the connection's time limits.
  bool ping();
  bool broken() const { return broken_; }
  // The event loop its socket is registered on (SocketWatch::loop), or nullptr.
  const void* event_loop() const;
  // Sound, but holding a large buffer of the client library: not worth keeping idle.
  bool retired() const { return retired_; }
  void mark_broken() { broken_ = true; }

  std::string server_version() const;

 private:
  DbConnection(MYSQL* mysql, DbTimeouts timeouts, std::unique_ptr<SocketWatch> watch);

  // The watch a call waits through inside a coroutine; nullptr on a thread that may block.
  SocketWatch* call_watch();
  int send_long_data(MYSQL_STMT* stmt, unsigned index, std::string_view chunk);

  std::expected<MYSQL_STMT*, StatementFailure> prepared(std::string_view sql);
  // Binds the parameters to the prepared statement, runs it and reads what it gave.
  std::expected<StatementOutcome, StatementFailure> execute(MYSQL_STMT* stmt,
                                                            std::span<const Param> params);
  StatementFailure failure_of(MYSQL_STMT* stmt, bool before_execute);
  void forget(std::string_view sql);

  MYSQL* mysql_;
  std::chrono::seconds statement_limit_;
  std::unique_ptr<SocketWatch> watch_;  // made at the first call inside a coroutine
  bool broken_ = false;
  bool retired_ = false;
  // Least recently used first; bounded so a connection never holds many server-side handles.
  std::list<std::string> lru_;
  struct CachedStatement {
    MYSQL_STMT* stmt;
    std::list<std::string>::iterator position;
  };
  std::unordered_map<std::string, CachedStatement> statements_;
};

}  // namespace vantro::dao
