/*
 * Prepares text for a log line by cutting it to the bound first and escaping control bytes second.
 * The bound therefore counts input bytes, and the escaped text can be up to four times as long.
 */
#include "logger/logged_value.hpp"

namespace vantro::logger {

namespace {

bool is_continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

void append_control_escape(std::string& out, char c) {
  switch (c) {
    case '\r':
      out += "\\r";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      fmt::format_to(std::back_inserter(out), "\\x{:02X}", static_cast<unsigned char>(c));
  }
}

std::string_view logged_part(std::string_view value) {
  if (value.size() <= kMaxLoggedValueBytes) return value;
  // The value is longer than the bound, so value[end] exists and is the first byte left out. If a
  // three-byte character starts at 65534, end steps from 65536 back to 65534 and the whole
  // character is dropped.
  std::size_t end = kMaxLoggedValueBytes;
  // A UTF-8 character is at most four bytes: at most three continuation bytes to step over.
  for (int step = 0; step < 3 && is_continuation_byte(value[end]); ++step) --end;
  if (is_continuation_byte(value[end])) end = kMaxLoggedValueBytes;  // not UTF-8 anyway
  return value.substr(0, end);
}

void append_cut_note(std::string& out, std::size_t full_size) {
  fmt::format_to(std::back_inserter(out), fmt::runtime(kCutNote), full_size);
}

void append_escaped(std::string& out, std::string_view text) {
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_control_byte(text[i])) continue;
    // Copies the plain bytes since the last escape in one piece; the append after the loop adds
    // the tail, which may be empty.
    out.append(text, run_start, i - run_start);
    append_control_escape(out, text[i]);
    run_start = i + 1;
  }
  out.append(text, run_start);
}

void append_logged_value(std::string& out, std::string_view value) {
  const std::string_view shown = logged_part(value);
  append_escaped(out, shown);
  if (shown.size() != value.size()) append_cut_note(out, value.size());
}

}  // namespace vantro::logger
