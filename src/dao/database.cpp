#include "dao/database.hpp"

#include <algorithm>
#include <chrono>

#include "dao/connection.hpp"
#include "dao/explain.hpp"

namespace vantro::dao {

namespace {

using Clock = std::chrono::steady_clock;
using Outcome = std::expected<StatementOutcome, StatementFailure>;

// Writes the statement's log line. `expect_row`: finding no row is the record-not-found case.
void log_statement(const logger::SqlLogAdapter& log, Clock::time_point begin, std::string_view sql,
                   std::span<const Param> params, const Outcome& outcome,
                   std::source_location where, bool expect_row = false) {
  const auto describe = [&] {
    return logger::TracedStatement{explain_sql(sql, log.ParamsFilter(params)),
                                   outcome ? outcome->logged_rows() : -1};
  };
  if (!outcome) {
    const std::string text = outcome.error().error.text();
    const logger::TraceError error{text, false};
    log.Trace(begin, describe, &error, where);
  } else if (expect_row && outcome->result.rows.empty()) {
    const logger::TraceError not_found{"record not found", true};
    log.Trace(begin, describe, &not_found, where);
  } else {
    log.Trace(begin, describe, nullptr, where);
  }
}

}  // namespace

Database::Lease::Lease(Database& owner, ConnectionPtr connection)
    : owner_(&owner), connection_(std::move(connection)) {}

Database::Lease::Lease(Lease&& other) noexcept
    : owner_(other.owner_), connection_(std::move(other.connection_)) {}

Database::Lease::~Lease() {
  if (connection_) owner_->give_back(std::move(connection_));
}

Database::Database(Dsn dsn, const logger::SqlLogAdapter& log, DbTimeouts timeouts)
    : dsn_(std::move(dsn)),
      log_(log),
      timeouts_(timeouts),
      expiry_([this](std::stop_token stop) { close_expired_connections(stop); }) {}

Database::~Database() = default;

std::expected<std::unique_ptr<Database>, DbError> Database::open(const Dsn& dsn,
                                                                 const logger::SqlLogAdapter& log,
                                                                 DbTimeouts timeouts) {
  std::unique_ptr<Database> db(new Database(dsn, log, timeouts));
  // Part of opening, not a statement of the service: the statement log starts after it.
  auto lease = db->borrow();
  if (!lease) return std::unexpected(std::move(lease.error()));
  auto version = lease->connection().run("SELECT VERSION()", {});
  if (!version) return std::unexpected(std::move(version.error().error));
  if (!version->result.rows.empty()) db->server_version_ = version->result.rows.front().text(0);
  return db;
}

void Database::set_limits(PoolLimits limits) {
  std::lock_guard lock(mutex_);
  limits_ = limits;
  ++limits_version_;
  available_.notify_all();
  limits_changed_.notify_all();
}

std::vector<ConnectionPtr> Database::take_expired(Clock::time_point now) {
  std::vector<ConnectionPtr> expired;
  while (idle_.size() > limits_.max_idle && idle_.front().since + limits_.max_idle_time <= now) {
    expired.push_back(std::move(idle_.front().connection));
    idle_.erase(idle_.begin());
    --open_;
  }
  if (!expired.empty()) available_.notify_all();
  return expired;
}

// Checks a few times per idle lifetime; closing happens outside the lock, since it talks to
// the server.
void Database::close_expired_connections(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    const auto interval =
        std::max<Clock::duration>(limits_.max_idle_time / 4, std::chrono::milliseconds(10));
    const std::uint64_t seen = limits_version_;
    limits_changed_.wait_for(lock, stop, interval, [&] { return limits_version_ != seen; });
    std::vector<ConnectionPtr> expired = take_expired(Clock::now());
    lock.unlock();
    expired.clear();
    lock.lock();
  }
}

std::size_t Database::open_connections() const {
  std::lock_guard lock(mutex_);
  return open_;
}

std::expected<Database::Lease, DbError> Database::borrow() {
  const auto deadline = Clock::now() + timeouts_.pool_wait;
  std::unique_lock lock(mutex_);
  for (;;) {
    while (!idle_.empty()) {
      ConnectionPtr connection = std::move(idle_.back().connection);
      idle_.pop_back();
      if (connection->looks_alive()) return Lease(*this, std::move(connection));
      --open_;  // closed by the server while idle: drop it, try the next one
      lock.unlock();
      connection.reset();
      lock.lock();
    }
    if (open_ < limits_.max_open) break;
    ++waiting_;
    const bool woken = available_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    --waiting_;
    if (!woken && idle_.empty() && open_ >= limits_.max_open) {
      return std::unexpected(
          DbError{kPoolWaitTimeoutCode, "HY000", std::string(kPoolWaitTimeoutText)});
    }
  }
  ++open_;
  lock.unlock();
  auto connection = Connection::connect(dsn_, timeouts_);
  if (!connection) {
    lock.lock();
    --open_;
    available_.notify_one();
    return std::unexpected(std::move(connection.error()));
  }
  return Lease(*this, std::move(*connection));
}

// Every sound connection is kept; one beyond the idle limit goes only after it has been
// unused for the idle lifetime (close_expired_connections), so a burst does not close
// and reopen connections (and prepare their statements again) between its requests.
void Database::give_back(ConnectionPtr connection) {
  std::unique_lock lock(mutex_);
  if (!connection->broken()) {
    idle_.push_back(IdleConnection{std::move(connection), Clock::now()});
  } else {
    --open_;
    lock.unlock();
    connection.reset();
    lock.lock();
  }
  available_.notify_one();
}

std::expected<ExecResult, DbError> Database::exec(std::string_view sql,
                                                  std::initializer_list<Param> params,
                                                  std::source_location where) {
  return exec(sql, std::span<const Param>(params.begin(), params.size()), where);
}

std::expected<QueryResult, DbError> Database::query(std::string_view sql,
                                                    std::initializer_list<Param> params,
                                                    std::source_location where) {
  return query(sql, std::span<const Param>(params.begin(), params.size()), where);
}

// Runs the statement on a pooled connection, once more on a fresh connection when the
// first attempt provably never reached the server.
std::expected<StatementOutcome, DbError> Database::run_pooled(std::string_view sql,
                                                              std::span<const Param> params,
                                                              std::source_location where,
                                                              bool expect_row) {
  const auto begin = Clock::now();
  Outcome outcome;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto lease = borrow();
    if (!lease) {
      outcome = std::unexpected(StatementFailure{std::move(lease.error()), false});
      break;
    }
    outcome = lease->connection().run(sql, params);
    if (outcome || !outcome.error().never_reached_server) break;
  }
  log_statement(log_, begin, sql, params, outcome, where, expect_row);
  if (!outcome) return std::unexpected(std::move(outcome.error().error));
  return std::move(*outcome);
}

std::expected<ExecResult, DbError> Database::exec(std::string_view sql,
                                                  std::span<const Param> params,
                                                  std::source_location where) {
  auto outcome = run_pooled(sql, params, where, false);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return outcome->exec;
}

std::expected<QueryResult, DbError> Database::query(std::string_view sql,
                                                    std::span<const Param> params,
                                                    std::source_location where) {
  auto outcome = run_pooled(sql, params, where, false);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return std::move(outcome->result);
}

std::expected<std::optional<Row>, DbError> Database::first(std::string_view sql,
                                                           std::initializer_list<Param> params,
                                                           std::source_location where) {
  const std::span<const Param> bound(params.begin(), params.size());
  auto outcome = run_pooled(sql, bound, where, true);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (outcome->result.rows.empty()) return std::optional<Row>{};
  return std::optional<Row>{std::move(outcome->result.rows.front())};
}

std::expected<ExecResult, DbError> Session::exec(std::string_view sql,
                                                 std::initializer_list<Param> params,
                                                 std::source_location where) {
  return exec(sql, std::span<const Param>(params.begin(), params.size()), where);
}

std::expected<QueryResult, DbError> Session::query(std::string_view sql,
                                                   std::initializer_list<Param> params,
                                                   std::source_location where) {
  return query(sql, std::span<const Param>(params.begin(), params.size()), where);
}

std::expected<ExecResult, DbError> Session::exec(std::string_view sql,
                                                 std::span<const Param> params,
                                                 std::source_location where) {
  const auto begin = Clock::now();
  auto outcome = connection_.run(sql, params);
  log_statement(log_, begin, sql, params, outcome, where);
  if (!outcome) return std::unexpected(std::move(outcome.error().error));
  return outcome->exec;
}

std::expected<QueryResult, DbError> Session::query(std::string_view sql,
                                                   std::span<const Param> params,
                                                   std::source_location where) {
  const auto begin = Clock::now();
  auto outcome = connection_.run(sql, params);
  log_statement(log_, begin, sql, params, outcome, where);
  if (!outcome) return std::unexpected(std::move(outcome.error().error));
  return std::move(outcome->result);
}

void Session::discard() {
  connection_.mark_broken();
}

}  // namespace vantro::dao
