/*
 * Lends database connections to threads and coroutines, runs statements on them, and logs and
 * counts the results. A pooled statement goes through run_pooled, which borrows a lease, runs the
 * SQL and lets the lease's destructor hand the connection back; a held connection keeps one lease
 * for several statements. The mutex guards the idle list, the limits, the open count and the
 * waiters, and is released for connecting, checking and closing. A background thread shrinks the
 * idle list over time. Leases point back to the pool, so it must outlive them.
 */
#include "dao/database.hpp"

#include <algorithm>
#include <chrono>

#include "dao/coroutine.hpp"
#include "dao/db_connection.hpp"
#include "dao/explain.hpp"
#include "dao/result.hpp"

namespace vantro::dao {

namespace {

using Clock = std::chrono::steady_clock;
using Outcome = std::expected<StatementOutcome, StatementFailure>;

DbError error_of(StatementFailure&& failure) {
  return std::move(failure.error);
}

ExecResult exec_counts(StatementOutcome&& outcome) {
  return outcome.exec;
}

QueryResult rows_of(StatementOutcome&& outcome) {
  return std::move(outcome.result);
}

// Writes the statement's log line. `expect_row`: finding no row is the record-not-found case.
void log_statement(const logger::SqlLogAdapter& log, Clock::time_point begin, std::string_view sql,
                   std::span<const Param> params, const Outcome& outcome,
                   std::source_location where, bool expect_row = false) {
  // A callable, so the SQL with its values is put together only if the log adapter asks for it; a
  // failed statement reports -1 rows.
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

Database::Lease::Lease(Database& owner, DbConnectionPtr connection)
    : owner_(&owner), connection_(std::move(connection)) {}

// Moving empties the other lease's pointer, which is how its destructor knows that it has nothing
// to give back.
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
  auto answer = and_then(db->borrow(), [](Lease&& lease) {
    // Calls the connection directly, as run_pooled would log, count and retry. The lease ends with
    // this statement, so the connection is already idle in the pool when the database is handed
    // out.
    return map_error(lease.connection().run("SELECT VERSION()", {}), error_of);
  });
  return map_value(std::move(answer), [&](StatementOutcome&& version) {
    if (!version.result.rows.empty()) db->server_version_ = version.result.rows.front().text(0);
    return std::move(db);
  });
}

// A higher open limit may let waiting borrowers connect, and a new idle time must cut short the
// expiry thread's current sleep, hence both wake-ups. Lowering max_open closes nothing by itself:
// no further connection is opened until open_ has fallen below it.
void Database::set_limits(PoolLimits limits) {
  std::lock_guard lock(mutex_);
  limits_ = limits;
  ++limits_version_;
  wake_waiters(true);
  limits_changed_.notify_all();
}

// Needs the lock. With max_idle 10 and 13 connections idle past their time, it takes the three at
// the front and stops at ten; it also stops at the first one still within its time. The open count
// drops here, before the caller closes them.
std::vector<DbConnectionPtr> Database::take_expired(Clock::time_point now) {
  std::vector<DbConnectionPtr> expired;
  while (idle_.size() > limits_.max_idle && idle_.front().since + limits_.max_idle_time <= now) {
    expired.push_back(std::move(idle_.front().connection));
    idle_.erase(idle_.begin());
    --open_;
  }
  if (!expired.empty()) wake_waiters(true);
  return expired;
}

// Checks a few times per idle lifetime; closing happens outside the lock, since it talks to
// the server.
void Database::close_expired_connections(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    // With the default 60 s this looks every 15 s, so a surplus connection may go about a quarter
    // of its lifetime late. The 10 ms floor keeps a zero or tiny lifetime from turning the loop
    // into a busy spin.
    const auto interval =
        std::max<Clock::duration>(limits_.max_idle_time / 4, std::chrono::milliseconds(10));
    const std::uint64_t seen = limits_version_;
    limits_changed_.wait_for(lock, stop, interval, [&] { return limits_version_ != seen; });
    std::vector<DbConnectionPtr> expired = take_expired(Clock::now());
    lock.unlock();
    expired.clear();
    lock.lock();
  }
}

std::size_t Database::open_connections() const {
  std::lock_guard lock(mutex_);
  return open_;
}

void Database::count_outcome(bool ok) {
  (ok ? statements_ok_ : statements_failed_).fetch_add(1, std::memory_order_relaxed);
}

Database::PoolStats Database::pool_stats() const {
  std::lock_guard lock(mutex_);
  // Connections still being opened or checked count as in use, since open_ includes them and the
  // idle list does not: 12 open with 5 idle gives 7.
  return PoolStats{.in_use = open_ - idle_.size(),
                   .idle = idle_.size(),
                   .waiting = waiting_,
                   .waits = waits_,
                   .wait_time = wait_time_,
                   .wait_timeouts = wait_timeouts_,
                   .statements_ok = statements_ok_.load(std::memory_order_relaxed),
                   .statements_failed = statements_failed_.load(std::memory_order_relaxed)};
}

// The most recently used connection whose socket is on `loop`, else the most recently used.
Database::IdleConnection Database::take_idle(const void* loop) {
  auto chosen = std::prev(idle_.end());
  if (loop != nullptr) {
    const auto on_loop =
        std::find_if(idle_.rbegin(), idle_.rend(),
                     [&](const IdleConnection& idle) { return idle.loop == loop; });
    // base() of a reverse iterator points one past its element, hence the step back: for loops A,
    // B, A, C and a search for A, the match is index 2, base() is index 3 and chosen becomes index
    // 2.
    if (on_loop != idle_.rend()) chosen = std::prev(on_loop.base());
  }
  IdleConnection taken = std::move(*chosen);
  idle_.erase(chosen);
  return taken;
}

// The server may have closed a connection that was idle for a while; the check is a system
// call, so one given back a moment ago is taken as it is.
bool Database::still_usable(const IdleConnection& idle) {
  return Clock::now() - idle.since < kLivenessCheckAfterIdle || idle.connection->looks_alive();
}

std::expected<Database::Lease, DbError> Database::borrow() {
  // Fixed once for the whole borrow, so that being woken and finding nothing again does not extend
  // the wait. Connecting has its own limit.
  const auto deadline = Clock::now() + timeouts_.pool_wait;
  std::unique_lock lock(mutex_);
  std::optional<Clock::time_point> waited_since;
  // The wait is counted under the pool's lock, which the borrow holds anyway.
  const auto count_wait = [&] {
    if (waited_since) wait_time_ += Clock::now() - *waited_since;
  };
  for (;;) {
    while (!idle_.empty()) {
      IdleConnection idle = take_idle(current_loop());
      // The liveness check may be a system call: made outside the lock, which every borrow
      // and every return takes.
      lock.unlock();
      if (still_usable(idle)) {
        if (waited_since) {
          lock.lock();
          count_wait();
        }
        return Lease(*this, std::move(idle.connection));
      }
      idle.connection.reset();  // closed by the server while idle: drop it, try the next one
      lock.lock();
      --open_;
    }
    if (open_ < limits_.max_open) break;
    if (!waited_since) {
      // Set on the first wait only: a borrow that is woken in vain and waits again counts as one
      // wait, timed from here.
      waited_since = Clock::now();
      ++waits_;
    }
    ++waiting_;
    const bool woken = current_coroutine() != nullptr
                           ? wait_in_coroutine(lock, deadline)
                           : available_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    --waiting_;
    // Running out of time is not yet a failure: a connection or slot that came free just at the
    // deadline is still taken on the next turn.
    if (!woken && idle_.empty() && open_ >= limits_.max_open) {
      count_wait();
      ++wait_timeouts_;
      return std::unexpected(
          DbError{kPoolWaitTimeoutCode, "HY000", std::string(kPoolWaitTimeoutText)});
    }
  }
  count_wait();
  // Reserves the slot before the lock is released to connect: at 99 of 100, a second borrower sees
  // 100 and waits instead of opening a 101st.
  ++open_;
  lock.unlock();
  auto connection = DbConnection::connect(dsn_, timeouts_);
  if (!connection) {
    // The reserved slot goes back, and a waiter is told, as it may now try to connect itself.
    lock.lock();
    --open_;
    wake_waiters(false);
  }
  return map_value(std::move(connection),
                   [this](DbConnectionPtr&& made) { return Lease(*this, std::move(made)); });
}

// Every sound connection is kept; one beyond the idle limit goes only after it has been
// unused for the idle lifetime (close_expired_connections), so a burst does not close
// and reopen connections (and prepare their statements again) between its requests.
void Database::give_back(DbConnectionPtr connection) {
  // Read now because the connection is moved into the idle list below, and stored there for
  // take_idle to match.
  const void* loop = connection->event_loop();
  const auto now = Clock::now();
  std::unique_lock lock(mutex_);
  if (!connection->broken() && !connection->retired()) {
    idle_.push_back(IdleConnection{std::move(connection), now, loop});
  } else {
    --open_;
    lock.unlock();
    connection.reset();
    lock.lock();
  }
  wake_waiters(false);
}

// Coroutines waiting at the open limit are woken first in, first out; threads by their
// condition. Waking one of each costs at most a look at the pool by the one that finds
// nothing.
void Database::wake_waiters(bool all) {
  // Needs the lock. Each waiter leaves the queue as it is woken, so a later wake goes to the next
  // one.
  while (!coroutine_waiters_.empty()) {
    coroutine_waiters_.front()->wake();
    coroutine_waiters_.pop_front();
    if (!all) break;
  }
  if (all) {
    available_.notify_all();
  } else {
    available_.notify_one();
  }
}

bool Database::wait_in_coroutine(std::unique_lock<std::mutex>& lock, Clock::time_point deadline) {
  auto waiter = std::make_shared<CoroutineWait>(deadline);
  coroutine_waiters_.push_back(waiter);
  const bool woken = waiter->wait(lock);
  // Does nothing after a wake-up, as wake_waiters already took the entry out; after a timeout it
  // keeps a later wake from being spent on a borrower that has gone.
  std::erase(coroutine_waiters_, waiter);
  return woken;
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
  // Started before borrowing, so the logged time includes waiting for the pool and a second
  // attempt.
  const auto begin = Clock::now();
  Outcome outcome;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The lease lives for one attempt only, so a connection that failed is given back and dropped
    // before the next borrow.
    auto lease = borrow();
    if (!lease) {
      outcome = std::unexpected(StatementFailure{std::move(lease.error()), false});
      break;
    }
    outcome = lease->connection().run(sql, params);
    if (outcome || !outcome.error().never_reached_server) break;
  }
  count_outcome(outcome.has_value());
  log_statement(log_, begin, sql, params, outcome, where, expect_row);
  return map_error(std::move(outcome), error_of);
}

std::expected<ExecResult, DbError> Database::exec(std::string_view sql,
                                                  std::span<const Param> params,
                                                  std::source_location where) {
  return map_value(run_pooled(sql, params, where, false), exec_counts);
}

std::expected<QueryResult, DbError> Database::query(std::string_view sql,
                                                    std::span<const Param> params,
                                                    std::source_location where) {
  return map_value(run_pooled(sql, params, where, false), rows_of);
}

std::expected<std::optional<Row>, DbError> Database::first(std::string_view sql,
                                                           std::initializer_list<Param> params,
                                                           std::source_location where) {
  const std::span<const Param> bound(params.begin(), params.size());
  // The whole result has been read by now, so the SQL itself should limit the rows; those after
  // the first are discarded.
  return map_value(run_pooled(sql, bound, where, true), [](StatementOutcome&& outcome) {
    std::optional<Row> first;
    if (!outcome.result.rows.empty()) first.emplace(std::move(outcome.result.rows.front()));
    return first;
  });
}

std::expected<ExecResult, DbError> HeldConnection::exec(std::string_view sql,
                                                        std::initializer_list<Param> params,
                                                        std::source_location where) {
  return exec(sql, std::span<const Param>(params.begin(), params.size()), where);
}

std::expected<QueryResult, DbError> HeldConnection::query(std::string_view sql,
                                                          std::initializer_list<Param> params,
                                                          std::source_location where) {
  return query(sql, std::span<const Param>(params.begin(), params.size()), where);
}

std::expected<ExecResult, DbError> HeldConnection::exec(std::string_view sql,
                                                        std::span<const Param> params,
                                                        std::source_location where) {
  // No second attempt here: the sequence may depend on state that lives on this connection, such
  // as a named lock, and another connection would not have it.
  const auto begin = Clock::now();
  auto outcome = connection_.run(sql, params);
  owner_.count_outcome(outcome.has_value());
  log_statement(log_, begin, sql, params, outcome, where);
  return map_value(map_error(std::move(outcome), error_of), exec_counts);
}

std::expected<QueryResult, DbError> HeldConnection::query(std::string_view sql,
                                                          std::span<const Param> params,
                                                          std::source_location where) {
  const auto begin = Clock::now();
  auto outcome = connection_.run(sql, params);
  owner_.count_outcome(outcome.has_value());
  log_statement(log_, begin, sql, params, outcome, where);
  return map_value(map_error(std::move(outcome), error_of), rows_of);
}

void HeldConnection::discard() {
  // Takes effect when the lease ends and give_back sees the mark; closing the session also makes
  // the server release its named locks.
  connection_.mark_broken();
}

}  // namespace vantro::dao
