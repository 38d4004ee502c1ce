// Named locks of the database server, held on one pooled connection, so that a look-up
// and the write that depends on it are serialised across every process on the database.
#pragma once

#include <expected>
#include <string_view>

#include "dao/database.hpp"
#include "dao/db_error.hpp"
#include "dao/result.hpp"

namespace vantro::dao {

// The server's number for a lock wait that ran out of time.
inline constexpr unsigned kErLockWaitTimeout = 1205;

// Takes the lock `name` (at most 64 characters), waiting at most `wait_seconds`. A connection
// whose lock state is unknown (the statement failed, or the server answered NULL) is discarded,
// which frees any lock it might hold once its connection is closed. A wait that runs out is
// kErLockWaitTimeout.
std::expected<void, DbError> acquire_named_lock(HeldConnection& held, std::string_view name,
                                                int wait_seconds);

// Releases the lock; when that cannot be confirmed the connection is discarded, since closing the
// connection is the server's way of freeing every lock it holds.
void release_named_lock(HeldConnection& held, std::string_view name);

// Runs `fn(held)` on one pooled connection while the lock `name` is held, and always lets
// the lock go afterwards. A lock that is not granted is the result's error.
template <class Result, class Fn>
Result with_named_lock(Database& db, std::string_view name, int wait_seconds, Fn&& fn) {
  return db.with_held_connection([&](HeldConnection& held) -> Result {
    return and_then(acquire_named_lock(held, name, wait_seconds), [&]() -> Result {
      Result result = fn(held);
      release_named_lock(held, name);
      return result;
    });
  });
}

}  // namespace vantro::dao
