#include "common/time.hpp"

#include <fmt/format.h>

#include <charconv>
#include <ctime>

namespace vantro {

namespace {

using std::chrono::duration_cast;
using std::chrono::floor;
using std::chrono::microseconds;
using std::chrono::seconds;

bool read_digits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  std::from_chars(text.data() + pos, text.data() + pos + count, out);
  return true;
}

bool days_in_month_ok(int year, int month, int day) {
  using namespace std::chrono;
  return year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                        std::chrono::day{static_cast<unsigned>(day)}}
      .ok();
}

}  // namespace

Time now() {
  return floor<microseconds>(std::chrono::system_clock::now());
}

Time now_whole_second() {
  return floor<seconds>(now());
}

std::int64_t unix_seconds(Time t) {
  return floor<seconds>(t).time_since_epoch().count();
}

Time from_unix_seconds(std::int64_t secs) {
  return Time{seconds{secs}};
}

LocalFields to_local(Time t) {
  const auto whole = floor<seconds>(t);
  const std::time_t secs = whole.time_since_epoch().count();
  std::tm tm{};
  localtime_r(&secs, &tm);
  return LocalFields{tm.tm_year + 1900,
                     tm.tm_mon + 1,
                     tm.tm_mday,
                     tm.tm_hour,
                     tm.tm_min,
                     tm.tm_sec,
                     static_cast<int>(duration_cast<microseconds>(t - whole).count()),
                     tm.tm_gmtoff};
}

Time from_local(const LocalFields& f) {
  std::tm tm{};
  tm.tm_year = f.year - 1900;
  tm.tm_mon = f.month - 1;
  tm.tm_mday = f.day;
  tm.tm_hour = f.hour;
  tm.tm_min = f.minute;
  tm.tm_sec = f.second;
  tm.tm_isdst = -1;
  const std::time_t secs = std::mktime(&tm);
  return Time{seconds{secs}} + microseconds{f.microsecond};
}

std::string format_local_datetime(Time t) {
  // The zero time has no zone: shifted into the local one it would take that zone's local
  // mean time of year 1 (08:05:43 in Asia/Shanghai).
  if (is_zero(t)) return "0001-01-01 00:00:00";
  const LocalFields f = to_local(t);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", f.year, f.month, f.day, f.hour,
                     f.minute, f.second);
}

std::optional<Time> parse_local_datetime(std::string_view text) {
  // Layout: YYYY-MM-DD HH:MM:SS
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  LocalFields f;
  if (!read_digits(text, 0, 4, f.year) || !read_digits(text, 5, 2, f.month) ||
      !read_digits(text, 8, 2, f.day) || !read_digits(text, 11, 2, f.hour) ||
      !read_digits(text, 14, 2, f.minute) || !read_digits(text, 17, 2, f.second)) {
    return std::nullopt;
  }
  if (f.month < 1 || f.month > 12 || f.day < 1 || !days_in_month_ok(f.year, f.month, f.day) ||
      f.hour > 23 || f.minute > 59 || f.second > 59) {
    return std::nullopt;
  }
  return from_local(f);
}

std::string format_rfc3339(Time t) {
  if (is_zero(t)) return "0001-01-01T00:00:00Z";
  const LocalFields f = to_local(t);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", f.year, f.month, f.day,
                                f.hour, f.minute, f.second);
  if (f.microsecond != 0) {
    std::string fraction = fmt::format("{:06}", f.microsecond);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += '.';
    out += fraction;
  }
  if (f.utc_offset_seconds == 0) {
    out += 'Z';
  } else {
    const long offset = f.utc_offset_seconds;
    const long abs_offset = offset < 0 ? -offset : offset;
    out += fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', abs_offset / 3600,
                       (abs_offset % 3600) / 60);
  }
  return out;
}

}  // namespace vantro
