#include "json/quoted_byte.hpp"

#include <fmt/format.h>

namespace vantro::json {

namespace {

// The short escapes of control characters, as a Go-style quoted literal writes them.
std::optional<char> short_escape(unsigned char c) {
  switch (c) {
    case '\a':
      return 'a';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    case '\v':
      return 'v';
    default:
      return std::nullopt;
  }
}

// Latin-1 characters that print as themselves: not the C1 controls, the no-break space or
// the soft hyphen.
bool prints_as_itself(unsigned char c) {
  return (c >= 0x20 && c < 0x7F) || (c >= 0xA1 && c != 0xAD);
}

}  // namespace

std::string quoted_byte(char byte) {
  const auto c = static_cast<unsigned char>(byte);
  if (c == '\'') return R"('\'')";
  if (c == '\\') return R"('\\')";
  if (const auto escape = short_escape(c)) return fmt::format("'\\{}'", *escape);
  if (c < 0x20 || c == 0x7F) return fmt::format("'\\x{:02x}'", c);
  if (!prints_as_itself(c)) return fmt::format("'\\u{:04x}'", c);
  if (c < 0x80) return fmt::format("'{}'", byte);
  // The character of the byte's value, U+0080 to U+00FF, in UTF-8.
  const char utf8[] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
  return fmt::format("'{}'", std::string_view(utf8, 2));
}

}  // namespace vantro::json
