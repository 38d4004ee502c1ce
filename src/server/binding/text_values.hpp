// Numbers and flags given as text in forms, queries and paths. An empty text reads as 0 (or
// false); a failure names the input: parsing "abc": invalid syntax, parsing "300": value out
// of range.
#pragma once

#include <algorithm>
#include <charconv>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace vantro::server::binding {

std::string invalid_syntax(std::string_view text);
std::string out_of_range(std::string_view text);

// Decimal digits, with one leading sign for signed types.
template <class T>
std::expected<T, std::string> parse_integer_text(std::string_view text) {
  if (text.empty()) return T{0};
  std::string_view digits = text;
  if (std::is_signed_v<T> && (digits.front() == '+' || digits.front() == '-')) {
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::unexpected(invalid_syntax(text));
  }
  const std::string_view number = text.front() == '+' ? digits : text;
  T value{};
  if (std::from_chars(number.data(), number.data() + number.size(), value).ec != std::errc{}) {
    return std::unexpected(out_of_range(text));
  }
  return value;
}

// 1, t, T, TRUE, true, True and their false counterparts 0, f, F, FALSE, false, False.
std::expected<bool, std::string> parse_bool_text(std::string_view text);

std::expected<double, std::string> parse_real_text(std::string_view text);

}  // namespace vantro::server::binding
