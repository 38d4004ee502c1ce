/*
 * Holds a table lock from a separate thread, using two latches to pass control. held_ keeps the
 * constructor waiting until LOCK TABLES has come back, and release_ keeps the thread waiting until
 * the destructor runs. Between the two, wait_for_waiters() polls the process list over a
 * connection of its own.
 */
#include "support/table_hold.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <stdexcept>

#include "dao/dsn.hpp"
#include "logger/log.hpp"

namespace vantro::testing {

namespace {

// Far beyond what a few blocked statements need to show up in the process list.
constexpr auto kWaitersDeadline = std::chrono::seconds(30);
constexpr auto kPollInterval = std::chrono::milliseconds(20);

}  // namespace

TableHold::TableHold(const TestDatabase& database, std::string table) : database_(database) {
  auto dsn = dao::parse_dsn(database.dsn());
  if (!dsn) throw std::runtime_error(dsn.error());
  auto db = dao::Database::open(*dsn, logger::SqlLogAdapterInstance());
  if (!db) throw std::runtime_error(db.error().text());
  db_ = std::move(*db);
  // A table lock belongs to its session, so the thread stays inside the callback, and on that one
  // connection, for the whole hold.
  holder_ = std::thread([this, table = std::move(table)] {
    db_->with_held_connection(
        [&](dao::HeldConnection& connection) -> std::expected<void, dao::DbError> {
          auto locked = connection.exec("LOCK TABLES `" + table + "` WRITE");
          held_.count_down();
          release_.wait();
          if (locked) (void)connection.exec("UNLOCK TABLES");
          return {};
        });
  });
  held_.wait();
}

TableHold::~TableHold() {
  // Must precede the join, or the thread would wait for release_ forever.
  release_.count_down();
  holder_.join();
}

// Filtering by database name keeps the sessions of other tests out of the count.
void TableHold::wait_for_waiters(int count) const {
  const std::string sql = fmt::format(
      "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '{}' AND "
      "(STATE LIKE '%metadata lock%' OR STATE LIKE '%User lock%')",
      database_.name());
  const auto deadline = std::chrono::steady_clock::now() + kWaitersDeadline;
  while (std::stoi(admin_sql(sql)) < count) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "fewer than " << count << " connections ever waited";
      return;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

}  // namespace vantro::testing
