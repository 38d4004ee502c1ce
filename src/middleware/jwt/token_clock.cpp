/*
 * Reads the time through one replaceable function pointer shared by the whole process.
 */
#include "middleware/jwt/token_clock.hpp"

#include "common/time.hpp"

namespace vantro::middleware::jwt {

namespace {

std::int64_t process_now_seconds() {
  return unix_seconds(now());
}

// Never null: set_now_seconds swaps a null for the process clock, so now_seconds calls it
// unchecked.
NowSeconds installed_clock = process_now_seconds;

}  // namespace

std::int64_t now_seconds() {
  return installed_clock();
}

void set_now_seconds(NowSeconds clock) {
  installed_clock = clock != nullptr ? clock : process_now_seconds;
}

}  // namespace vantro::middleware::jwt
