#include "http/request_logger.hpp"

#include <fmt/format.h>

#include "common/duration.hpp"
#include "http/quote.hpp"

namespace vantro::http {

namespace {

constexpr std::string_view kRequestLogTag = "[VANTRO]";

// Widths count characters, not bytes: "850µs" is five wide.
std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (unsigned char c : text) width += (c & 0xC0) != 0x80;
  return width;
}

std::string pad_left(std::string_view text, std::size_t width) {
  const std::size_t shown = display_width(text);
  return std::string(shown < width ? width - shown : 0, ' ') + std::string(text);
}

// Long requests are shown in whole seconds.
std::chrono::nanoseconds shown_latency(std::chrono::nanoseconds latency) {
  if (latency <= std::chrono::minutes(1)) return latency;
  return std::chrono::duration_cast<std::chrono::seconds>(latency);
}

std::string path_with_query(const Context& c) {
  if (c.raw_query().empty()) return c.path();
  return c.path() + "?" + c.raw_query();
}

}  // namespace

std::string format_request_log_line(const RequestLogEntry& entry) {
  const LocalFields t = to_local(entry.finished);
  std::string line =
      fmt::format("{} {:04}/{:02}/{:02} - {:02}:{:02}:{:02} | {:>3} | {} | {} | {:<7}  {}\n",
                  kRequestLogTag, t.year, t.month, t.day, t.hour, t.minute, t.second, entry.status,
                  pad_left(format_duration(shown_latency(entry.latency)), 13),
                  pad_left(entry.client_ip, 15), entry.method, quote(entry.path));
  if (entry.errors) {
    for (std::size_t i = 0; i < entry.errors->size(); ++i) {
      line += fmt::format("Error #{:02}: {}\n", i + 1, (*entry.errors)[i]);
    }
  }
  return line;
}

HandlerFunc request_logger(LogSink output) {
  return [output = std::move(output)](Context& c) {
    const auto start = std::chrono::steady_clock::now();
    c.next();
    const auto latency = std::chrono::steady_clock::now() - start;
    output(format_request_log_line(RequestLogEntry{
        .finished = now(),
        .status = c.status_code(),
        .latency = std::chrono::duration_cast<std::chrono::nanoseconds>(latency),
        .client_ip = c.client_ip(),
        .method = c.method_text(),
        .path = path_with_query(c),
        .errors = &c.errors(),
    }));
  };
}

}  // namespace vantro::http
