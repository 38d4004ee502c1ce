/*
 * Copies one JSON value to the output without the blanks between its tokens, or counts the bytes
 * left without them. Appending scans the whole text first, so the copy loop can rely on closed
 * strings, and a failure leaves the output untouched. Counting makes no such check and leaves it
 * to the caller.
 */
#include "json/compact_json.hpp"

#include <fmt/format.h>

#include "json/json_string.hpp"
#include "json/quoted_byte.hpp"
#include "json/scanner.hpp"

namespace vantro::json {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Index just past the string token whose opening quote is at `pos`, in a checked text.
std::size_t string_end(std::string_view text, std::size_t pos) {
  // The byte after a backslash is skipped, so an escaped quote does not end the token: for "a\"b"
  // at 0 the result is 6.
  for (std::size_t i = pos + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return text.size();
}

std::expected<std::string_view, std::string> checked_value(std::string_view text) {
  Scanner scanner(text, true);
  const std::string_view value = scanner.skip_value();
  if (scanner.failed()) return std::unexpected(scanner.error());
  if (!scanner.only_blanks_left()) {
    return std::unexpected(fmt::format("invalid character {} after top-level value",
                                       quoted_byte(text[scanner.position()])));
  }
  return value;
}

}  // namespace

std::expected<void, std::string> append_compact_json(std::string& out, std::string_view text) {
  const auto value = checked_value(text);
  if (!value) return std::unexpected(value.error());
  for (std::size_t i = 0; i < value->size();) {
    const char c = (*value)[i];
    if (c == '"') {
      const std::size_t end = string_end(*value, i);
      append_json_string_token(out, value->substr(i, end - i));
      i = end;
    } else {
      if (!is_blank(c)) out += c;
      ++i;
    }
  }
  return {};
}

// A bare "<" in a string counts as one byte here but is appended as six, so the appended text can
// be longer.
std::size_t compact_json_size(std::string_view text) {
  std::size_t size = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '"') {
      const std::size_t end = string_end(text, i);
      size += end - i;
      i = end;
    } else {
      size += is_blank(text[i]) ? 0 : 1;
      ++i;
    }
  }
  return size;
}

}  // namespace vantro::json
