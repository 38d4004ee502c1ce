/*
 * Takes and frees server-side named locks on a connection the caller holds. The lock belongs to
 * that connection, so acquire and release must be given the same one, and whenever its lock state
 * is in doubt the connection is discarded.
 */
#include "dao/named_lock.hpp"

#include <fmt/format.h>

namespace vantro::dao {

namespace {

constexpr std::string_view kGetLock = "SELECT GET_LOCK(?, ?)";
constexpr std::string_view kReleaseLock = "SELECT RELEASE_LOCK(?)";

// The server's answer to GET_LOCK: 1 granted, 0 timed out, NULL failed (and then the lock state
// of the connection is unknown, so it is discarded).
std::expected<void, DbError> lock_granted(HeldConnection& held, const QueryResult& answer,
                                          std::string_view name, int wait_seconds) {
  if (answer.rows.empty() || answer.rows.front().is_null(0)) {
    held.discard();
    return std::unexpected(DbError{0, "HY000", fmt::format("GET_LOCK of {} failed", name)});
  }
  // A timeout arrives as an ordinary row holding 0, not as a failed statement, so the error is
  // made here.
  if (answer.rows.front().int64(0) != 1) {
    return std::unexpected(DbError{
        kErLockWaitTimeout, "HY000",
        fmt::format("Lock wait timeout exceeded: the named lock {} was not granted within {} s",
                    name, wait_seconds)});
  }
  return {};
}

}  // namespace

std::expected<void, DbError> acquire_named_lock(HeldConnection& held, std::string_view name,
                                                int wait_seconds) {
  auto granted = held.query(kGetLock, {text(name), integer(wait_seconds)});
  // Tested before the move below, while `granted` still holds its result.
  if (!granted) held.discard();
  return and_then(std::move(granted), [&](const QueryResult& answer) {
    return lock_granted(held, answer, name, wait_seconds);
  });
}

void release_named_lock(HeldConnection& held, std::string_view name) {
  auto released = held.query(kReleaseLock, {text(name)});
  // RELEASE_LOCK answers 1 only when this connection held the lock and freed it.
  if (!released || released->rows.empty() || released->rows.front().int64(0) != 1) {
    held.discard();
  }
}

}  // namespace vantro::dao
