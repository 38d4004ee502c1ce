/*
 * Writes a signed nanosecond count as text, choosing the unit by magnitude and leaving the decimal
 * fraction to one integer-only helper.
 */
#include "common/duration.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace vantro {

namespace {

// `value` / 10^digits with the fraction's trailing zeros (and a bare point) dropped.
std::string fixed_point(std::uint64_t value, int digits) {
  std::uint64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  std::string out = fmt::format("{}", value / scale);
  // Padding keeps the fraction's leading zeros: 1050 with 3 digits gives "050", then "1.05".
  std::string fraction = fmt::format("{:0{}}", value % scale, digits);
  // For all zeros npos + 1 wraps to 0, so the whole fraction goes.
  fraction.erase(fraction.find_last_not_of('0') + 1);
  if (!fraction.empty()) out += "." + fraction;
  return out;
}

}  // namespace

std::string format_duration(std::chrono::nanoseconds d) {
  const std::int64_t count = d.count();
  if (count == 0) return "0s";
  const bool negative = count < 0;
  // Negated as unsigned, since the smallest int64 has no positive counterpart.
  const std::uint64_t ns =
      negative ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
  std::string out = negative ? "-" : "";
  if (ns < 1'000) return out + fmt::format("{}ns", ns);
  if (ns < 1'000'000) return out + fixed_point(ns, 3) + "µs";
  if (ns < 1'000'000'000) return out + fixed_point(ns, 6) + "ms";

  const std::uint64_t total_seconds = ns / 1'000'000'000;
  const std::uint64_t hours = total_seconds / 3600;
  const std::uint64_t minutes = (total_seconds / 60) % 60;
  const std::uint64_t seconds_ns = ns % 60'000'000'000;
  if (hours > 0) out += fmt::format("{}h", hours);
  // Zero minutes still show after hours: 3600 s gives "1h0m0s".
  if (hours > 0 || minutes > 0) out += fmt::format("{}m", minutes);
  return out + fixed_point(seconds_ns, 9) + "s";
}

}  // namespace vantro
