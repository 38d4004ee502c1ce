#include "dao/db_connection.hpp"

#include <errmsg.h>
#include <poll.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "common/reply_memory.hpp"
#include "dao/result.hpp"

namespace vantro::dao {

namespace {

constexpr std::size_t kStatementCacheSize = 64;
// A text value up to this size is read in the row's own fetch; a longer one is fetched again
// into a string of its length.
constexpr std::size_t kFirstTextBytes = 256;
// A connection that read a row larger than this is closed when given back (see execute): a
// 1 MiB file's row is kept, a 16 MiB one is not.
constexpr std::uint64_t kLargestRowKept = 2 * 1024 * 1024;

struct ColumnUnreadable {};

// One call of the client library that may wait on its socket: made blocking without a watch
// (a thread that may block), or as its _start/_cont pair, waiting through the watch inside
// the current coroutine.
template <class R, class Blocking, class Start, class Cont>
R client_call(SocketWatch* watch, Blocking&& blocking, Start&& start, Cont&& cont) {
  if (watch == nullptr) return blocking();
  R result{};
  int status = start(&result);
  while (status != 0) status = cont(&result, watch->wait(status));
  return result;
}

int fetch_row(SocketWatch* watch, MYSQL_STMT* stmt) {
  return client_call<int>(
      watch, [&] { return mysql_stmt_fetch(stmt); },
      [&](int* rc) { return mysql_stmt_fetch_start(rc, stmt); },
      [&](int* rc, int ready) { return mysql_stmt_fetch_cont(rc, stmt, ready); });
}

// Ends a statement's result: frees its metadata and reads off any rows left unread.
struct RowsDone {
  SocketWatch* watch;
  MYSQL_STMT* stmt;
  void operator()(MYSQL_RES* meta) const {
    mysql_free_result(meta);
    client_call<my_bool>(
        watch, [&] { return mysql_stmt_free_result(stmt); },
        [&](my_bool* rc) { return mysql_stmt_free_result_start(rc, stmt); },
        [&](my_bool* rc, int ready) { return mysql_stmt_free_result_cont(rc, stmt, ready); });
  }
};
constexpr std::size_t kLongDataChunk = 1 << 20;

using Clock = std::chrono::steady_clock;

// Connecting may try one address after another, each on a socket of its own: the watch
// follows the socket, and the connect time limit holds for all of them together.
template <class Start>
bool connect_in_coroutine(MYSQL* mysql, std::unique_ptr<SocketWatch>& watch,
                          Clock::time_point deadline, Start&& start) {
  MYSQL* made = nullptr;
  int status = start(&made);
  while (status != 0) {
    const int fd = static_cast<int>(mysql_get_socket(mysql));
    if (!watch || watch->watched() != fd) {
      watch.reset();
      if (fd >= 0) {
        watch = std::make_unique<SocketWatch>(fd);
        watch->arm(deadline);
      }
    }
    const int ready = watch ? watch->wait(status) : MYSQL_WAIT_TIMEOUT;
    status = mysql_real_connect_cont(&made, mysql, ready);
  }
  if (watch && !watch->disarm()) watch.reset();  // shut down as too late: not kept
  if (made == nullptr) return false;
  if (!watch || watch->watched() != static_cast<int>(mysql_get_socket(mysql))) watch.reset();
  return true;
}

DbError error_of(MYSQL* mysql) {
  return DbError{mysql_errno(mysql), mysql_sqlstate(mysql), mysql_error(mysql)};
}

DbError error_of(MYSQL_STMT* stmt) {
  return DbError{mysql_stmt_errno(stmt), mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt)};
}

std::string param_value(const Dsn& dsn, std::string_view key, std::string_view fallback) {
  for (const auto& [k, v] : dsn.params) {
    if (k == key) return v;
  }
  return std::string{fallback};
}

MYSQL_TIME to_mysql_time(Time t) {
  MYSQL_TIME out{};
  out.time_type = MYSQL_TIMESTAMP_DATETIME;
  if (is_zero(t)) return out;
  const LocalFields f = to_local(t);
  out.year = static_cast<unsigned>(f.year);
  out.month = static_cast<unsigned>(f.month);
  out.day = static_cast<unsigned>(f.day);
  out.hour = static_cast<unsigned>(f.hour);
  out.minute = static_cast<unsigned>(f.minute);
  out.second = static_cast<unsigned>(f.second);
  out.second_part = static_cast<unsigned long>(f.microsecond);
  return out;
}

Time from_mysql_time(const MYSQL_TIME& t) {
  if (t.year == 0 && t.month == 0 && t.day == 0) return kZeroTime;
  return from_local(LocalFields{static_cast<int>(t.year), static_cast<int>(t.month),
                                static_cast<int>(t.day), static_cast<int>(t.hour),
                                static_cast<int>(t.minute), static_cast<int>(t.second),
                                static_cast<int>(t.second_part), 0});
}

// Storage behind the MYSQL_BIND array of the parameters; addresses stay fixed.
struct BoundParams {
  explicit BoundParams(std::span<const Param> params)
      : binds(params.size()),
        integers(params.size()),
        reals(params.size()),
        times(params.size()),
        lengths(params.size()) {
    for (std::size_t i = 0; i < params.size(); ++i) bind(i, params[i]);
  }

  void bind(std::size_t i, const Param& param) {
    MYSQL_BIND& b = binds[i];
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            b.buffer_type = MYSQL_TYPE_NULL;
          } else if constexpr (std::is_same_v<T, bool>) {
            integers[i] = v ? 1 : 0;
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = &integers[i];
          } else if constexpr (std::is_same_v<T, std::int64_t> ||
                               std::is_same_v<T, std::uint64_t>) {
            integers[i] = static_cast<long long>(v);
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = &integers[i];
            b.is_unsigned = std::is_same_v<T, std::uint64_t>;
          } else if constexpr (std::is_same_v<T, double>) {
            reals[i] = v;
            b.buffer_type = MYSQL_TYPE_DOUBLE;
            b.buffer = &reals[i];
          } else if constexpr (std::is_same_v<T, std::string_view>) {
            lengths[i] = v.size();
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = const_cast<char*>(v.data());
            b.buffer_length = v.size();
            b.length = &lengths[i];
          } else if constexpr (std::is_same_v<T, BlobView>) {
            b.buffer_type = MYSQL_TYPE_BLOB;
            if (v.bytes.empty()) {
              b.buffer = const_cast<char*>("");
              b.length = &lengths[i];
            } else {
              long_data.emplace_back(i, v.bytes);
            }
          } else if constexpr (std::is_same_v<T, Time>) {
            times[i] = to_mysql_time(v);
            b.buffer_type = MYSQL_TYPE_DATETIME;
            b.buffer = &times[i];
          }
        },
        param);
  }

  std::vector<MYSQL_BIND> binds;
  std::vector<long long> integers;
  std::vector<double> reals;
  std::vector<MYSQL_TIME> times;
  std::vector<unsigned long> lengths;
  std::vector<std::pair<unsigned, std::string_view>> long_data;
};

enum class ColumnKind { kSigned, kUnsigned, kReal, kTime, kBytes };

ColumnKind kind_of(const MYSQL_FIELD& field) {
  switch (field.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
      return (field.flags & UNSIGNED_FLAG) != 0 ? ColumnKind::kUnsigned : ColumnKind::kSigned;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      return ColumnKind::kReal;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
      return ColumnKind::kTime;
    default:
      return ColumnKind::kBytes;
  }
}

// Result buffers of one statement. A text column gets a small buffer; a longer value is
// fetched whole into its own string once the row shows its length.
struct BoundResult {
  BoundResult(MYSQL_FIELD* fields, unsigned count)
      : kinds(count),
        binds(count),
        integers(count),
        reals(count),
        times(count),
        buffers(count),
        lengths(count),
        nulls(count),
        errors(count) {
    for (unsigned i = 0; i < count; ++i) {
      kinds[i] = kind_of(fields[i]);
      MYSQL_BIND& b = binds[i];
      b.is_null = &nulls[i];
      b.length = &lengths[i];
      b.error = &errors[i];
      switch (kinds[i]) {
        case ColumnKind::kSigned:
        case ColumnKind::kUnsigned:
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &integers[i];
          b.is_unsigned = kinds[i] == ColumnKind::kUnsigned;
          break;
        case ColumnKind::kReal:
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = &reals[i];
          break;
        case ColumnKind::kTime:
          b.buffer_type = MYSQL_TYPE_DATETIME;
          b.buffer = &times[i];
          break;
        case ColumnKind::kBytes:
          buffers[i].resize(kFirstTextBytes);
          b.buffer_type = MYSQL_TYPE_STRING;
          b.buffer = buffers[i].data();
          b.buffer_length = buffers[i].size();
          break;
      }
    }
  }

  // The column's value; a text longer than its buffer is fetched again, whole.
  Field field(MYSQL_STMT* stmt, unsigned i) {
    if (nulls[i]) return std::monostate{};
    switch (kinds[i]) {
      case ColumnKind::kSigned:
        return static_cast<std::int64_t>(integers[i]);
      case ColumnKind::kUnsigned:
        return static_cast<std::uint64_t>(integers[i]);
      case ColumnKind::kReal:
        return reals[i];
      case ColumnKind::kTime:
        return from_mysql_time(times[i]);
      case ColumnKind::kBytes:
        break;
    }
    if (lengths[i] <= buffers[i].size()) return std::string(buffers[i].data(), lengths[i]);
    // Fetched straight into the string, which is not zero-filled first: a file's content
    // crosses from the client library's buffer once.
    std::string whole;
    bool fetched = false;
    whole.resize_and_overwrite(lengths[i], [&](char* bytes, std::size_t size) {
      MYSQL_BIND b = binds[i];
      b.buffer = bytes;
      b.buffer_length = size;
      fetched = mysql_stmt_fetch_column(stmt, &b, i, 0) == 0;
      return fetched ? size : 0;
    });
    if (!fetched) throw ColumnUnreadable{};
    return whole;
  }

  // What the row's values take in memory, as a reply counts it.
  std::uint64_t row_bytes() const {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      total += sizeof(Field) + (kinds[i] == ColumnKind::kBytes && !nulls[i] ? lengths[i] : 0);
    }
    return total;
  }

  std::vector<ColumnKind> kinds;
  std::vector<MYSQL_BIND> binds;
  std::vector<long long> integers;
  std::vector<double> reals;
  std::vector<MYSQL_TIME> times;
  std::vector<std::vector<char>> buffers;
  std::vector<unsigned long> lengths;
  std::vector<my_bool> nulls;
  std::vector<my_bool> errors;
};

// Rows come one at a time from the server (nothing of the result is stored whole), and each
// is counted against the reply being built before it is kept.
std::expected<QueryResult, DbError> read_rows(SocketWatch* watch, MYSQL_STMT* stmt, MYSQL_RES* meta,
                                              std::uint64_t& largest_row) {
  const unsigned count = mysql_num_fields(meta);
  MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  QueryResult result;
  result.columns.reserve(count);
  for (unsigned i = 0; i < count; ++i) result.columns.emplace_back(fields[i].name);

  BoundResult bound(fields, count);
  if (mysql_stmt_bind_result(stmt, bound.binds.data()) != 0) return std::unexpected(error_of(stmt));
  for (;;) {
    const int rc = fetch_row(watch, stmt);
    if (rc == MYSQL_NO_DATA) break;
    if (rc == 1) return std::unexpected(error_of(stmt));
    const std::uint64_t bytes = bound.row_bytes();
    // The client library holds the largest row once more, in its buffer of the connection.
    count_reply_bytes(bytes + (bytes > largest_row ? bytes - largest_row : 0));
    largest_row = std::max(largest_row, bytes);
    std::vector<Field> row;
    row.reserve(count);
    try {
      for (unsigned i = 0; i < count; ++i) row.push_back(bound.field(stmt, i));
    } catch (const ColumnUnreadable&) {
      return std::unexpected(error_of(stmt));
    }
    result.rows.emplace_back(std::move(row));
  }
  return result;
}

}  // namespace

bool DbError::is_connection_error() const {
  switch (code) {
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_COMMANDS_OUT_OF_SYNC:
    case CR_SERVER_LOST_EXTENDED:
    case 1053:  // server shutdown in progress
    case 1927:  // connection was killed
      return true;
    default:
      return false;
  }
}

std::expected<DbConnectionPtr, DbError> DbConnection::connect(const Dsn& dsn, DbTimeouts timeouts) {
  static std::once_flag library_ready;
  std::call_once(library_ready, [] { mysql_library_init(0, nullptr, nullptr); });

  MYSQL* mysql = mysql_init(nullptr);
  if (mysql == nullptr) return std::unexpected(DbError{CR_OUT_OF_MEMORY, "HY000", "out of memory"});
  const std::string charset = param_value(dsn, "charset", "utf8mb4");
  mysql_options(mysql, MYSQL_SET_CHARSET_NAME, charset.c_str());
  // A read or write that runs out fails with "lost connection", and the connection is
  // dropped like any other broken one.
  const auto connect_seconds = static_cast<unsigned>(timeouts.connect.count());
  const auto read_seconds = static_cast<unsigned>(timeouts.read.count());
  const auto write_seconds = static_cast<unsigned>(timeouts.write.count());
  mysql_options(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &connect_seconds);
  mysql_options(mysql, MYSQL_OPT_READ_TIMEOUT, &read_seconds);
  mysql_options(mysql, MYSQL_OPT_WRITE_TIMEOUT, &write_seconds);
  const bool tcp = dsn.protocol == "tcp";
  if (tcp) {
    const unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_options(mysql, MYSQL_OPT_PROTOCOL, &protocol);
  }
  // Lets every connection serve coroutines as well as threads that block.
  mysql_options(mysql, MYSQL_OPT_NONBLOCK, nullptr);
  std::unique_ptr<SocketWatch> watch;
  const auto connected = [&] {
    const char* host = tcp ? dsn.host.c_str() : nullptr;
    const unsigned port = tcp ? dsn.port : 0;
    const char* socket = tcp ? nullptr : dsn.socket.c_str();
    if (current_coroutine() == nullptr) {
      return mysql_real_connect(mysql, host, dsn.user.c_str(), dsn.password.c_str(),
                                dsn.database.c_str(), port, socket, 0) != nullptr;
    }
    return connect_in_coroutine(mysql, watch, Clock::now() + timeouts.connect, [&](MYSQL** made) {
      return mysql_real_connect_start(made, mysql, host, dsn.user.c_str(), dsn.password.c_str(),
                                      dsn.database.c_str(), port, socket, 0);
    });
  };
  if (!connected()) {
    DbError error = error_of(mysql);
    watch.reset();
    mysql_close(mysql);
    return std::unexpected(std::move(error));
  }
  return DbConnectionPtr(new DbConnection(mysql, timeouts, std::move(watch)));
}

void DbConnectionCloser::operator()(DbConnection* connection) const {
  delete connection;
}

DbConnection::DbConnection(MYSQL* mysql, DbTimeouts timeouts, std::unique_ptr<SocketWatch> watch)
    : mysql_(mysql), statement_limit_(timeouts.read), watch_(std::move(watch)) {}

// The statements and the connection are closed first; the watch's duplicate of the socket
// goes after, and with it the socket.
DbConnection::~DbConnection() {
  for (auto& [sql, cached] : statements_) mysql_stmt_close(cached.stmt);
  mysql_close(mysql_);
}

const void* DbConnection::event_loop() const {
  return watch_ ? watch_->loop() : nullptr;
}

SocketWatch* DbConnection::call_watch() {
  if (current_coroutine() == nullptr) return nullptr;
  if (!watch_) watch_ = std::make_unique<SocketWatch>(static_cast<int>(mysql_get_socket(mysql_)));
  return watch_.get();
}

int DbConnection::send_long_data(MYSQL_STMT* stmt, unsigned index, std::string_view chunk) {
  return client_call<my_bool>(
      call_watch(),
      [&] { return mysql_stmt_send_long_data(stmt, index, chunk.data(), chunk.size()); },
      [&](my_bool* rc) {
        return mysql_stmt_send_long_data_start(rc, stmt, index, chunk.data(), chunk.size());
      },
      [&](my_bool* rc, int ready) { return mysql_stmt_send_long_data_cont(rc, stmt, ready); });
}

std::string DbConnection::server_version() const {
  return mysql_get_server_info(mysql_);
}

bool DbConnection::looks_alive() const {
  if (broken_) return false;
  pollfd fd{static_cast<int>(mysql_get_socket(mysql_)), POLLIN | POLLRDHUP, 0};
  // An idle connection has nothing to read; readable means closed or out of step.
  return ::poll(&fd, 1, 0) == 0;
}

bool DbConnection::ping() {
  if (mysql_ping(mysql_) == 0) return true;
  broken_ = true;
  return false;
}

void DbConnection::forget(std::string_view sql) {
  const auto it = statements_.find(std::string{sql});
  if (it == statements_.end()) return;
  mysql_stmt_close(it->second.stmt);
  lru_.erase(it->second.position);
  statements_.erase(it);
}

StatementFailure DbConnection::failure_of(MYSQL_STMT* stmt, bool before_execute) {
  StatementFailure failure{error_of(stmt), false};
  // Some failures are recorded on the connection rather than on the statement.
  if (failure.error.code == 0) failure.error = error_of(mysql_);
  if (failure.error.code == 0) {
    // A failure the client library gives no reason for leaves the connection's state unknown:
    // it is not used again.
    broken_ = true;
    failure.error = DbError{CR_UNKNOWN_ERROR, "HY000",
                            "the client library failed the statement without giving a reason"};
    return failure;
  }
  if (failure.error.is_connection_error()) {
    broken_ = true;
    // A failed send means the statement never left this side.
    failure.never_reached_server = before_execute || failure.error.code == CR_SERVER_GONE_ERROR;
  }
  return failure;
}

std::expected<MYSQL_STMT*, StatementFailure> DbConnection::prepared(std::string_view sql) {
  std::string key{sql};
  if (const auto it = statements_.find(key); it != statements_.end()) {
    lru_.splice(lru_.end(), lru_, it->second.position);
    return it->second.stmt;
  }
  MYSQL_STMT* stmt = mysql_stmt_init(mysql_);
  if (stmt == nullptr) {
    broken_ = true;
    return std::unexpected(StatementFailure{error_of(mysql_), true});
  }
  const int prepare_failed = client_call<int>(
      call_watch(), [&] { return mysql_stmt_prepare(stmt, sql.data(), sql.size()); },
      [&](int* rc) { return mysql_stmt_prepare_start(rc, stmt, sql.data(), sql.size()); },
      [&](int* rc, int ready) { return mysql_stmt_prepare_cont(rc, stmt, ready); });
  if (prepare_failed != 0) {
    StatementFailure failure = failure_of(stmt, true);
    if (!failure.error.is_connection_error()) failure.never_reached_server = false;
    mysql_stmt_close(stmt);
    return std::unexpected(std::move(failure));
  }
  if (statements_.size() >= kStatementCacheSize) forget(lru_.front());
  lru_.push_back(key);
  statements_.emplace(std::move(key), CachedStatement{stmt, std::prev(lru_.end())});
  return stmt;
}

std::expected<StatementOutcome, StatementFailure> DbConnection::run(std::string_view sql,
                                                                    std::span<const Param> params) {
  SocketWatch* watch = call_watch();
  if (watch == nullptr) {
    return and_then(prepared(sql), [&](MYSQL_STMT* stmt) { return execute(stmt, params); });
  }
  // Armed against the statement's limit for the statement's span, however it ends (a reply
  // without room ends it with an exception). The socket stays on its loop for the next one.
  struct StatementSpan {
    SocketWatch& watch;
    bool& broken;
    ~StatementSpan() {
      if (!watch.disarm()) broken = true;  // past its limit: the socket was shut down
    }
  };
  watch->arm(Clock::now() + statement_limit_);
  const StatementSpan span{*watch, broken_};
  return and_then(prepared(sql), [&](MYSQL_STMT* stmt) { return execute(stmt, params); });
}

std::expected<StatementOutcome, StatementFailure> DbConnection::execute(
    MYSQL_STMT* stmt, std::span<const Param> params) {
  BoundParams bound(params);
  if (!params.empty() && mysql_stmt_bind_param(stmt, bound.binds.data()) != 0) {
    return std::unexpected(failure_of(stmt, true));
  }
  for (const auto& [index, bytes] : bound.long_data) {
    for (std::size_t offset = 0; offset < bytes.size(); offset += kLongDataChunk) {
      const std::string_view chunk = bytes.substr(offset, kLongDataChunk);
      if (send_long_data(stmt, index, chunk) != 0) {
        StatementFailure failure = failure_of(stmt, true);
        client_call<my_bool>(
            call_watch(), [&] { return mysql_stmt_reset(stmt); },
            [&](my_bool* rc) { return mysql_stmt_reset_start(rc, stmt); },
            [&](my_bool* rc, int ready) { return mysql_stmt_reset_cont(rc, stmt, ready); });
        return std::unexpected(std::move(failure));
      }
    }
  }
  const int execute_failed = client_call<int>(
      call_watch(), [&] { return mysql_stmt_execute(stmt); },
      [&](int* rc) { return mysql_stmt_execute_start(rc, stmt); },
      [&](int* rc, int ready) { return mysql_stmt_execute_cont(rc, stmt, ready); });
  if (execute_failed != 0) return std::unexpected(failure_of(stmt, false));

  StatementOutcome outcome;
  MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
  if (meta != nullptr) {
    outcome.has_rows = true;
    // Whatever ends the read (a reply without room included), the rest of the result is
    // read off the connection so that it can serve its next statement.
    const std::unique_ptr<MYSQL_RES, RowsDone> done(meta, RowsDone{call_watch(), stmt});
    std::uint64_t largest_row = 0;
    auto rows = read_rows(call_watch(), stmt, meta, largest_row);
    // The client library keeps a buffer as large as the largest row for as long as the
    // connection lives; a connection that read a large one is closed when given back.
    if (largest_row > kLargestRowKept) retired_ = true;
    if (!rows) return std::unexpected(failure_of(stmt, false));
    outcome.result = std::move(*rows);
  } else {
    outcome.exec.affected_rows = mysql_stmt_affected_rows(stmt);
    outcome.exec.insert_id = mysql_stmt_insert_id(stmt);
  }
  return outcome;
}

}  // namespace vantro::dao
