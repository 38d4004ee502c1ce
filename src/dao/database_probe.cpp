/*
 * Keeps one connection for health pings on a thread of its own: ping() raises a request number and
 * waits until the thread has completed that number or a later one.
 */
#include "dao/database_probe.hpp"

#include <fmt/format.h>

#include "dao/db_connection.hpp"

namespace vantro::dao {

DatabaseProbe::DatabaseProbe(Dsn dsn, std::chrono::seconds limit)
    : dsn_(std::move(dsn)), limit_(limit), thread_([this](std::stop_token stop) { run(stop); }) {}

DatabaseProbe::~DatabaseProbe() = default;

std::expected<void, std::string> DatabaseProbe::ping(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  const std::uint64_t wanted = ++requested_;
  asked_.notify_one();
  if (!answered_.wait_for(lock, wait, [&] { return completed_ >= wanted; })) {
    return std::unexpected(
        fmt::format("the database did not answer a ping within {}ms", wait.count()));
  }
  return last_answer_;
}

std::expected<void, std::string> DatabaseProbe::ping_once() {
  // A failed ping drops the connection, so the next request connects anew.
  if (!connection_) {
    auto made =
        DbConnection::connect(dsn_, DbTimeouts{.connect = limit_, .read = limit_, .write = limit_});
    if (!made) return std::unexpected(fmt::format("database: {}", made.error().message));
    connection_ = std::move(*made);
  }
  if (connection_->ping()) return {};
  connection_.reset();
  return std::unexpected("database: the ping failed");
}

void DatabaseProbe::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (asked_.wait(lock, stop, [&] { return requested_ > completed_; })) {
    // Noted before the ping begins: with 4 being served, a caller arriving meanwhile gets 5 and
    // waits for the next ping, which also answers a 6 asked before it starts.
    const std::uint64_t serving = requested_;
    lock.unlock();
    auto answer = ping_once();
    lock.lock();
    completed_ = serving;
    last_answer_ = std::move(answer);
    answered_.notify_all();
  }
}

}  // namespace vantro::dao
