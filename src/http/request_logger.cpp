/*
 * Reports each request to a sink as a line of padded columns, followed by one line per error its
 * context collected. request_logger notes the start time and runs the later steps; the entry is
 * built and formatted once they return or, when the handler is held, after that handler has run.
 * The formatted clock text is cached per thread, so threads share no state for it here.
 */
#include "http/request_logger.hpp"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <iterator>

#include "common/duration.hpp"
#include "http/quote.hpp"
#include "logger/logged_value.hpp"

namespace vantro::http {

namespace {

constexpr std::string_view kRequestLogTag = "[VANTRO]";

// Widths count characters, not bytes: "850µs" is five wide.
std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so the two bytes of "µ" count
  // once.
  for (unsigned char c : text) width += (c & 0xC0) != 0x80;
  return width;
}

// Long requests are shown in whole seconds.
std::chrono::nanoseconds shown_latency(std::chrono::nanoseconds latency) {
  // Exactly one minute keeps its full precision; 61.7 s is cut, not rounded, to 61 s.
  if (latency <= std::chrono::minutes(1)) return latency;
  return std::chrono::duration_cast<std::chrono::seconds>(latency);
}

std::string path_with_query(const Context& c) {
  if (c.raw_query().empty()) return c.path();
  return c.path() + "?" + c.raw_query();
}

// "2024/05/01 - 13:07:09"; the local-time conversion takes a lock, so each thread keeps
// the text of the last second it formatted.
std::string_view local_time_text(Time t) {
  thread_local std::int64_t cached_second = -1;
  // The returned view points into this buffer, which the thread's next call may overwrite, so the
  // caller has to copy it at once, as format_request_log_line does.
  thread_local char text[32] = {};
  thread_local std::size_t length = 0;
  const std::int64_t second = unix_seconds(t);
  if (second != cached_second) {
    const LocalFields f = to_local(t);
    // format_to_n adds no terminator, hence the stored length; with a four-digit year the text
    // takes 21 of the 32 bytes.
    length =
        fmt::format_to_n(text, sizeof text, FMT_COMPILE("{:04}/{:02}/{:02} - {:02}:{:02}:{:02}"),
                         f.year, f.month, f.day, f.hour, f.minute, f.second)
            .size;
    cached_second = second;
  }
  return {text, length};
}

// Pads on the left, which aligns to the right. Text wider than the column is kept whole and pushes
// the later columns along.
void append_padded(std::string& out, std::string_view text, std::size_t width) {
  const std::size_t shown = display_width(text);
  if (shown < width) out.append(width - shown, ' ');
  out.append(text);
}

}  // namespace

std::string format_request_log_line(const RequestLogEntry& entry) {
  std::string line;
  line.reserve(128 + entry.path.size());
  line.append(kRequestLogTag).append(" ").append(local_time_text(entry.finished));
  fmt::format_to(std::back_inserter(line), FMT_COMPILE(" | {:>3} | "), entry.status);
  append_padded(line, format_duration(shown_latency(entry.latency)), 13);
  line.append(" | ");
  append_padded(line, entry.client_ip, 15);
  line.append(" | ");
  line.append(entry.method);
  // The sizes are unsigned, so without this test a method longer than seven characters would wrap
  // the count. "GET" gets four blanks here.
  if (entry.method.size() < 7) line.append(7 - entry.method.size(), ' ');
  line.append("  ").append(quote(entry.path)).append("\n");
  // A null `errors` means no error lines; the numbering starts at 1, so the first reads "Error
  // #01".
  if (entry.errors) {
    for (std::size_t i = 0; i < entry.errors->size(); ++i) {
      fmt::format_to(std::back_inserter(line), "Error #{:02}: {}\n", i + 1,
                     logger::LoggedValue{(*entry.errors)[i]});
    }
  }
  return line;
}

HandlerFunc request_logger(LogSink output) {
  return [output = std::move(output)](Context& c) {
    const auto start = std::chrono::steady_clock::now();
    // Captures the sink and the start time by value, so the copy handed to around_held_handler
    // refers to no local of this call.
    const auto log = [output, start](Context& c) {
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
    c.next();
    // The status and errors are final only after the handler, so a held one is logged from the
    // wrapper below and not here as well.
    if (!c.handler_held()) return log(c);
    c.around_held_handler([log](Context& c, const std::function<void()>& run) {
      run();
      log(c);
    });
  };
}

}  // namespace vantro::http
