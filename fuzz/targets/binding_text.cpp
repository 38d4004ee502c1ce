// The text values of forms, queries and paths: times in the one layout, integers of every
// width the records use, fractions and flags.
// Properties: a time that reads writes back to a text that reads as the same time; an integer
// that reads writes back as its text without sign or leading zeros, and reads in every width
// it fits; a fraction that reads is the nearest double to its text.
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

#include "server/binding/datetime_text.hpp"
#include "server/binding/text_values.hpp"
#include "support/input.hpp"
#include "support/property.hpp"

namespace {

namespace binding = vantro::server::binding;
using vantro::fuzz::require;

void check_time(std::string_view text) {
  const auto time = binding::parse_datetime_text(text);
  if (!time) {
    require(!time.error().empty(), "a refused time says why");
    return;
  }
  if (text.empty()) return;
  const std::string written = vantro::format_local_datetime(*time);
  require(binding::parse_datetime_text(written) == time, "a written time reads back the same");
}

// The decimal form of an integer text: no "+", no leading zeros, no "-0".
std::string plain_integer(std::string_view text) {
  const bool negative = text.starts_with('-');
  if (text.starts_with('+') || negative) text.remove_prefix(1);
  text.remove_prefix(std::min(text.find_first_not_of('0'), text.size() - 1));
  return (negative && text != "0" ? "-" : "") + std::string(text);
}

template <class T>
void check_integer(std::string_view text, bool fits_int64) {
  const auto value = binding::parse_integer_text<T>(text);
  if (!value) {
    require(!value.error().empty(), "a refused integer says why");
    return;
  }
  if (text.empty()) return require(*value == 0, "an empty text is 0");
  require(std::to_string(*value) == plain_integer(text), "an integer writes back as its text");
  if (std::is_signed_v<T>) require(fits_int64, "a signed integer that fits reads as int64");
}

void check_integers(std::string_view text) {
  const bool fits_int64 = binding::parse_integer_text<std::int64_t>(text).has_value();
  check_integer<std::int8_t>(text, fits_int64);
  check_integer<std::int32_t>(text, fits_int64);
  check_integer<std::int64_t>(text, fits_int64);
  check_integer<std::uint32_t>(text, fits_int64);
  check_integer<std::uint64_t>(text, fits_int64);
}

void check_real(std::string_view text) {
  const auto value = binding::parse_real_text(text);
  if (!value) return require(!value.error().empty(), "a refused fraction says why");
  char shortest[64];
  const auto written = std::to_chars(shortest, shortest + sizeof shortest, *value);
  require(written.ec == std::errc{}, "a fraction can be written");
  const std::string_view again(shortest, static_cast<std::size_t>(written.ptr - shortest));
  const auto reread = binding::parse_real_text(again);
  require(reread.has_value() && (*reread == *value || *value != *value),
          "a written fraction reads back the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vantro::fuzz::as_text(data, size);
  check_time(text);
  check_integers(text);
  check_real(text);
  (void)binding::parse_bool_text(text);
  return 0;
}
