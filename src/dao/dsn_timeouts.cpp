/*
 * Turns the timeout parameters of a parsed DSN into DbTimeouts. It starts from that type's
 * defaults, overwrites the field of each parameter it knows and skips other names; the first value
 * parse_seconds refuses ends the call with an error.
 */
#include "dao/dsn_timeouts.hpp"

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <string_view>

namespace vantro::dao {

namespace {

// "30s" or "1m"; the client library counts its waits in whole seconds.
std::optional<std::chrono::seconds> parse_seconds(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const char unit = text.back();
  if (unit != 's' && unit != 'm') return std::nullopt;
  const std::string_view digits = text.substr(0, text.size() - 1);
  unsigned count = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  // The end check refuses "1.5s" and also "10ms", whose digits part is "10m".
  if (error != std::errc{} || end != digits.data() + digits.size() || count == 0) {
    return std::nullopt;
  }
  // Bounds the number before the unit applies, so minutes reach at most 86400 * 60 = 5184000
  // seconds, which fits in unsigned.
  if (count > 24 * 3600) return std::nullopt;
  return std::chrono::seconds(unit == 'm' ? count * 60 : count);
}

}  // namespace

std::expected<DbTimeouts, std::string> timeouts_of(const Dsn& dsn) {
  DbTimeouts timeouts;
  for (const auto& [key, value] : dsn.params) {
    std::chrono::seconds* wait = key == "timeout"        ? &timeouts.connect
                                 : key == "readTimeout"  ? &timeouts.read
                                 : key == "writeTimeout" ? &timeouts.write
                                                         : nullptr;
    if (wait == nullptr) continue;
    // A repeated parameter is parsed each time, and the last one stays.
    const auto parsed = parse_seconds(value);
    if (!parsed) return std::unexpected(fmt::format("invalid value of {}: {}", key, value));
    *wait = *parsed;
  }
  return timeouts;
}

}  // namespace vantro::dao
