/*
 * Turns form time text into a Time, and explains a refusal in a second pass. parse_datetime_text
 * leaves the decision to parse_local_datetime; only when that gives nothing does mismatch walk the
 * text along kParts to find the first piece that does not fit. The table therefore never decides
 * what is accepted, but it must describe the same layout as kDateTimeLayout for the reasons to be
 * true.
 */
#include "server/binding/datetime_text.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <chrono>

#include "json/describe.hpp"

namespace vantro::server::binding {

namespace {

using json::kDateTimeLayout;

// One piece of the layout: a fixed-width number with its range, or a literal separator.
struct LayoutPart {
  // For a number, its length is the digit width, so "2006" asks for four digits; a separator must
  // match it exactly. Errors quote it in both cases.
  std::string_view layout;
  std::string_view name;  // empty for a separator
  int low = 0;
  int high = 0;
};

constexpr LayoutPart separator(std::string_view text) {
  return {text, {}, 0, 0};
}

// The day is checked against its month once the whole text has been read.
constexpr std::array<LayoutPart, 11> kParts = {{
    {"2006", "year", 0, 9999},
    separator("-"),
    {"01", "month", 1, 12},
    separator("-"),
    {"02", "day", 0, 99},
    separator(" "),
    {"15", "hour", 0, 23},
    separator(":"),
    {"04", "minute", 0, 59},
    separator(":"),
    {"05", "second", 0, 59},
}};
// Indices into kParts with separators counted, so they shift if a part is added before them.
constexpr std::size_t kYear = 0, kMonth = 2, kDay = 4;

bool leading_digits(std::string_view text, std::size_t count, int& value) {
  if (text.size() < count) return false;
  for (std::size_t i = 0; i < count; ++i) {
    // Checked before from_chars, which would accept a leading minus sign and stop quietly at a
    // later non-digit.
    if (text[i] < '0' || text[i] > '9') return false;
  }
  std::from_chars(text.data(), text.data() + count, value);
  return true;
}

// Leap years count: 29 February fits 2024 but not 2023.
bool day_fits_month(int year, int month, int day) {
  using namespace std::chrono;
  return day >= 1 &&
         year_month_day{std::chrono::year{year}, std::chrono::month(month), std::chrono::day(day)}
             .ok();
}

// Why `text` does not fit the layout, found the way a reader of the layout fails on it.
std::string mismatch(std::string_view text) {
  const auto failure = [&](std::string_view reason) {
    return fmt::format("parsing time {:?}{}", text, reason);
  };
  const auto cannot_parse = [&](std::string_view rest, std::string_view part) {
    return fmt::format("parsing time {:?} as {:?}: cannot parse {:?} as {:?}", text,
                       kDateTimeLayout, rest, part);
  };
  std::string_view rest = text;
  std::array<int, kParts.size()> numbers{};
  for (std::size_t i = 0; i < kParts.size(); ++i) {
    const LayoutPart& part = kParts[i];
    if (part.name.empty()) {
      if (!rest.starts_with(part.layout)) return cannot_parse(rest, part.layout);
    } else {
      if (!leading_digits(rest, part.layout.size(), numbers[i])) {
        return cannot_parse(rest, part.layout);
      }
      if (numbers[i] < part.low || numbers[i] > part.high) {
        return failure(fmt::format(": {} out of range", part.name));
      }
    }
    rest.remove_prefix(part.layout.size());
  }
  if (!rest.empty()) return failure(fmt::format(": extra text: {:?}", rest));
  // The table lets day through as 0 to 99, so "2023-02-30 00:00:00" passes the loop and is refused
  // here, where year and month are known.
  if (!day_fits_month(numbers[kYear], numbers[kMonth], numbers[kDay]))
    return failure(": day out of range");
  // Reached when every part fits and yet the parser refused the text, so the whole text is quoted
  // against the whole layout.
  return cannot_parse(text, kDateTimeLayout);
}

}  // namespace

std::expected<Time, std::string> parse_datetime_text(std::string_view text) {
  if (text.empty()) return kZeroTime;
  if (const auto time = parse_local_datetime(text)) return *time;
  return std::unexpected(mismatch(text));
}

}  // namespace vantro::server::binding
