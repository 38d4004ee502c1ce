/*
 * Lays out one log line by appending it to the caller's buffer, using a local time text cached per
 * thread. Format neither clears the buffer nor escapes the message; both are up to the caller.
 */
#include "logger/my_formatter.hpp"

#include "logger/level.hpp"

namespace vantro::logger {

std::string_view level_name(std::uint32_t level) {
  switch (level) {
    case kPanic:
      return "panic";
    case kFatal:
      return "fatal";
    case kError:
      return "error";
    case kWarning:
      return "warning";
    case kInfo:
      return "info";
    case kDebug:
      return "debug";
    case kTrace:
      return "trace";
    default:
      return "unknown";
  }
}

namespace {

// The local time text of the current second, computed once per second per thread.
std::string_view local_time_text(Time when) {
  thread_local std::int64_t cached_second = -1;
  thread_local std::string cached_text;
  const std::int64_t second = unix_seconds(when);
  // Lines within the same second reuse the text. The returned view points into this cache, so it
  // holds only until the thread formats a time in another second; Format copies it at once.
  if (second != cached_second) {
    cached_text = format_local_datetime(when);
    cached_second = second;
  }
  return cached_text;
}

}  // namespace

void MyFormatter::Format(std::string& out, Time when, std::uint32_t level,
                         std::string_view message) const {
  out += for_sql ? kSqlTag : kServerTag;
  out += " [";
  out += local_time_text(when);
  out += "] [";
  out += level_name(level);
  out += "] ";
  out += message;
  out += "\r\n";
}

}  // namespace vantro::logger
