#include "common/time.hpp"

#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <iterator>
#include <mutex>
#include <string_view>

#include "common/local_zone.hpp"

namespace vantro {

namespace {

using std::chrono::days;
using std::chrono::duration_cast;
using std::chrono::floor;
using std::chrono::microseconds;
using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::sys_seconds;

// The moments and wall-clock years the date library converts here: the years the database
// stores, and the zero time. Past them the calendar types stop (year 32767); the C library
// converts the rest as it always did.
constexpr sys_seconds kZoneRangeBegin{sys_days{std::chrono::year{0} / 1 / 1}};
constexpr sys_seconds kZoneRangeEnd{sys_days{std::chrono::year{10000} / 1 / 1}};

bool read_digits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  std::from_chars(text.data() + pos, text.data() + pos + count, out);
  return true;
}

// Writes `value` (at least 0, below 10^width) as `width` digits.
void put_digits(char* at, int value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// "YYYY-MM-DD", `between`, "HH:MM:SS": every record of a list has such a time, so the digits
// are written one by one instead of through a format string. Years outside 0 to 9999 (none
// that the database stores) go through the format string.
void append_date_and_time(std::string& out, const LocalFields& f, char between) {
  if (f.year < 0 || f.year > 9999) {
    fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", f.year,
                   f.month, f.day, between, f.hour, f.minute, f.second);
    return;
  }
  char text[19] = {0, 0, 0, 0, '-', 0, 0, '-', 0, 0, between, 0, 0, ':', 0, 0, ':', 0, 0};
  put_digits(text, f.year, 4);
  put_digits(text + 5, f.month, 2);
  put_digits(text + 8, f.day, 2);
  put_digits(text + 11, f.hour, 2);
  put_digits(text + 14, f.minute, 2);
  put_digits(text + 17, f.second, 2);
  out.append(text, sizeof text);
}

bool days_in_month_ok(int year, int month, int day) {
  using namespace std::chrono;
  return year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                        std::chrono::day{static_cast<unsigned>(day)}}
      .ok();
}

// Each resolution of TZ, kept for the process's life: a conversion on another thread may
// still read an earlier one while TZ is read again.
const std::optional<ZoneConverter>& resolve_process_zone() {
  static std::mutex mutex;
  static std::deque<std::optional<ZoneConverter>> resolutions;
  std::optional<ZoneConverter> zone = ZoneConverter::for_tz(std::getenv("TZ"));
  const std::lock_guard lock(mutex);
  return resolutions.emplace_back(std::move(zone));
}

std::atomic<const std::optional<ZoneConverter>*>& process_zone_slot() {
  static std::atomic<const std::optional<ZoneConverter>*> slot{&resolve_process_zone()};
  return slot;
}

// The zone that TZ named at the first conversion; nullopt when only the C library reads it.
const std::optional<ZoneConverter>& process_zone() {
  return *process_zone_slot().load(std::memory_order_acquire);
}

LocalFields wall_clock_fields(seconds since_local_epoch, int microsecond, seconds utc_offset) {
  const sys_seconds local{since_local_epoch};
  const sys_days day = floor<days>(local);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{local - day};
  return LocalFields{static_cast<int>(date.year()),
                     static_cast<int>(static_cast<unsigned>(date.month())),
                     static_cast<int>(static_cast<unsigned>(date.day())),
                     static_cast<int>(time.hours().count()),
                     static_cast<int>(time.minutes().count()),
                     static_cast<int>(time.seconds().count()),
                     microsecond,
                     static_cast<long>(utc_offset.count())};
}

// glibc's conversions take a process-wide lock and look at TZ on every call.
LocalFields c_library_to_local(sys_seconds whole, int microsecond) {
  const std::time_t secs = whole.time_since_epoch().count();
  std::tm tm{};
  localtime_r(&secs, &tm);
  return LocalFields{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min,         tm.tm_sec,     microsecond, tm.tm_gmtoff};
}

// mktime with tm_isdst -1: the C library's reading of a time in a gap or an overlap.
sys_seconds c_library_from_local(const LocalFields& f) {
  std::tm tm{};
  tm.tm_year = f.year - 1900;
  tm.tm_mon = f.month - 1;
  tm.tm_mday = f.day;
  tm.tm_hour = f.hour;
  tm.tm_min = f.minute;
  tm.tm_sec = f.second;
  tm.tm_isdst = -1;
  return sys_seconds{seconds{std::mktime(&tm)}};
}

// Seconds since the local epoch of fields that name a valid date and time of the years the
// date library converts here; nullopt for anything the C library would first normalise.
std::optional<seconds> wall_clock_seconds(const LocalFields& f) {
  using namespace std::chrono;
  if (f.year < 0 || f.year > 9999 || f.month < 1 || f.month > 12 || f.day < 1 || f.hour < 0 ||
      f.hour > 23 || f.minute < 0 || f.minute > 59 || f.second < 0 || f.second > 59) {
    return std::nullopt;
  }
  const year_month_day date{year{f.year}, month{static_cast<unsigned>(f.month)},
                            day{static_cast<unsigned>(f.day)}};
  if (!date.ok()) return std::nullopt;
  return sys_days{date}.time_since_epoch() + hours{f.hour} + minutes{f.minute} +
         seconds{f.second};
}

}  // namespace

void reload_local_zone() {
  ::tzset();
  process_zone_slot().store(&resolve_process_zone(), std::memory_order_release);
}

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
  const sys_seconds whole = floor<seconds>(t);
  const int microsecond = static_cast<int>(duration_cast<microseconds>(t - whole).count());
  const std::optional<ZoneConverter>& zone = process_zone();
  if (zone && whole >= kZoneRangeBegin && whole < kZoneRangeEnd && zone->knows_offset_at(whole)) {
    const seconds offset = zone->utc_offset(whole);
    return wall_clock_fields(whole.time_since_epoch() + offset, microsecond, offset);
  }
  return c_library_to_local(whole, microsecond);
}

Time from_local(const LocalFields& f) {
  const std::optional<ZoneConverter>& zone = process_zone();
  std::optional<sys_seconds> moment;
  if (zone) {
    if (const auto wall_clock = wall_clock_seconds(f)) moment = zone->from_wall_clock(*wall_clock);
  }
  if (!moment) moment = c_library_from_local(f);
  return *moment + microseconds{f.microsecond};
}

std::string format_local_datetime(Time t) {
  // The zero time has no zone: shifted into the local one it would take that zone's local
  // mean time of year 1 (08:05:43 in Asia/Shanghai).
  if (is_zero(t)) return "0001-01-01 00:00:00";
  std::string out;
  append_date_and_time(out, to_local(t), ' ');
  return out;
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
  std::string out;
  append_date_and_time(out, f, 'T');
  if (f.microsecond != 0) {
    char fraction[7] = {'.'};
    put_digits(fraction + 1, f.microsecond, 6);
    const std::string_view digits(fraction, sizeof fraction);
    out += digits.substr(0, digits.find_last_not_of('0') + 1);
  }
  if (f.utc_offset_seconds == 0) {
    out += 'Z';
  } else {
    const long offset = f.utc_offset_seconds;
    const long abs_offset = offset < 0 ? -offset : offset;
    char zone[6] = {offset < 0 ? '-' : '+', '0', '0', ':', '0', '0'};
    put_digits(zone + 1, static_cast<int>(abs_offset / 3600 % 100), 2);
    put_digits(zone + 4, static_cast<int>(abs_offset % 3600 / 60), 2);
    out.append(zone, sizeof zone);
  }
  return out;
}

}  // namespace vantro
