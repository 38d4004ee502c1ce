#include "dao/named_lock.hpp"

#include <fmt/format.h>

namespace vantro::dao {

namespace {

constexpr std::string_view kGetLock = "SELECT GET_LOCK(?, ?)";
constexpr std::string_view kReleaseLock = "SELECT RELEASE_LOCK(?)";

}  // namespace

std::expected<void, DbError> acquire_named_lock(Session& session, std::string_view name,
                                                int wait_seconds) {
  auto granted = session.query(kGetLock, {text(name), integer(wait_seconds)});
  if (!granted) {
    session.discard();
    return std::unexpected(std::move(granted.error()));
  }
  if (granted->rows.empty() || granted->rows.front().is_null(0)) {
    session.discard();
    return std::unexpected(DbError{0, "HY000", fmt::format("GET_LOCK of {} failed", name)});
  }
  if (granted->rows.front().int64(0) != 1) {
    return std::unexpected(DbError{
        kErLockWaitTimeout, "HY000",
        fmt::format("Lock wait timeout exceeded: the named lock {} was not granted within {} s",
                    name, wait_seconds)});
  }
  return {};
}

void release_named_lock(Session& session, std::string_view name) {
  auto released = session.query(kReleaseLock, {text(name)});
  if (!released || released->rows.empty() || released->rows.front().int64(0) != 1) {
    session.discard();
  }
}

}  // namespace vantro::dao
