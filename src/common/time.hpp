// Points in time and their text forms in the process's local zone.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vantro {

// Microsecond resolution keeps the year 1 (the zero time) representable.
using Time = std::chrono::sys_time<std::chrono::microseconds>;

// The zero time, 0001-01-01 00:00:00 UTC: the value of a time that was never set.
inline constexpr Time kZeroTime{std::chrono::sys_days{std::chrono::year{1} / 1 / 1}};

inline bool is_zero(Time t) {
  return t == kZeroTime;
}

// Wall-clock fields of a moment in the local zone.
struct LocalFields {
  int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int microsecond = 0;
  long utc_offset_seconds = 0;
};

Time now();
// The current time with the fraction of a second removed.
Time now_whole_second();

LocalFields to_local(Time t);
// Reads wall-clock fields as a moment in the local zone (the fraction is kept).
Time from_local(const LocalFields& fields);

// "2024-05-01 13:07:09" in the local zone.
std::string format_local_datetime(Time t);
// Reads "2024-05-01 13:07:09" as local time; nullopt when the text does not fit the layout.
std::optional<Time> parse_local_datetime(std::string_view text);

// RFC 3339 with the local offset and a fraction without trailing zeros:
// 2024-05-01T13:07:09+08:00, 2024-05-01T13:07:09.5Z.
std::string format_rfc3339(Time t);

// The local zone is the one TZ names at the first conversion. A process that changes TZ
// afterwards (a test) calls this to convert in the new zone.
void reload_local_zone();

// Whole Unix seconds of a moment (rounded towards the past).
std::int64_t unix_seconds(Time t);
Time from_unix_seconds(std::int64_t seconds);

}  // namespace vantro
