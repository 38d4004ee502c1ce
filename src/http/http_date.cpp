/*
 * Formats the current UTC time as an HTTP date, reusing the thread's text within one second.
 */
#include "http/http_date.hpp"

#include <ctime>

namespace vantro::http {

std::string_view current_http_date() {
  thread_local std::time_t cached_second = -1;
  thread_local char text[32] = {};
  thread_local std::size_t length = 0;
  const std::time_t second = std::time(nullptr);
  if (second != cached_second) {
    std::tm utc{};
    ::gmtime_r(&second, &utc);
    length = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    cached_second = second;
  }
  // The view points into this thread's buffer, which a later call may overwrite.
  return {text, length};
}

}  // namespace vantro::http
