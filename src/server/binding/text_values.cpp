/*
 * Turns flag and real-number text into values, taking the whole text or failing, and words the two
 * failures that the header's integer parser reports too.
 */
#include "server/binding/text_values.hpp"

#include <fmt/format.h>

#include <array>

namespace vantro::server::binding {

std::string invalid_syntax(std::string_view text) {
  return fmt::format("parsing {:?}: invalid syntax", text);
}

std::string out_of_range(std::string_view text) {
  return fmt::format("parsing {:?}: value out of range", text);
}

std::expected<bool, std::string> parse_bool_text(std::string_view text) {
  constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
  constexpr std::array<std::string_view, 6> kFalse = {"0", "f", "F", "FALSE", "false", "False"};
  if (text.empty() || std::ranges::find(kFalse, text) != kFalse.end()) return false;
  if (std::ranges::find(kTrue, text) != kTrue.end()) return true;
  return std::unexpected(invalid_syntax(text));
}

std::expected<double, std::string> parse_real_text(std::string_view text) {
  if (text.empty()) return 0.0;
  // std::from_chars accepts a leading minus but no plus, so the plus is cut off here.
  const std::string_view number = text.front() == '+' ? text.substr(1) : text;
  // A shorter number means a plus was cut; without this check "+-1" would read as -1.
  if (number.size() < text.size() && number.starts_with('-')) {
    return std::unexpected(invalid_syntax(text));
  }
  double value = 0;
  const char* end = number.data() + number.size();
  const auto [stop, error] = std::from_chars(number.data(), end, value);
  if (error == std::errc::result_out_of_range) return std::unexpected(out_of_range(text));
  // stop falls short of end when text is left over: "1.5x" stops at the x and is refused.
  if (error != std::errc{} || stop != end) return std::unexpected(invalid_syntax(text));
  return value;
}

}  // namespace vantro::server::binding
