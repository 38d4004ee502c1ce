/*
 * Splits the text at ampersands and each pair at its first equals sign before decoding either
 * half, so an escaped %26 or %3D stays data.
 */
#include "common/urlencoded.hpp"

namespace vantro {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::expected<std::string, std::string> unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c != '%') {
      out.push_back(c);
    } else if (i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      // Quotes fewer than three characters when the text ends early: "abc%4" reports "%4".
      return std::unexpected("invalid URL escape \"" + std::string(text.substr(i, 3)) + "\"");
    }
  }
  return out;
}

}  // namespace

std::expected<void, std::string> read_urlencoded(std::string_view text, FormValues& values) {
  std::expected<void, std::string> first_failure;
  while (!text.empty()) {
    const auto amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    // Without an ampersand, amp + 1 would wrap to 0 and the loop would never end.
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    const auto equals = pair.find('=');
    auto name = unescape(pair.substr(0, equals));
    // A pair without an equals sign, such as "a", gets an empty value.
    auto value =
        unescape(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
    if (!name || !value) {
      // When both halves are malformed, the name's error is the one kept.
      if (first_failure) first_failure = std::unexpected(name ? value.error() : name.error());
      continue;
    }
    values[std::move(*name)].push_back(std::move(*value));
  }
  return first_failure;
}

}  // namespace vantro
