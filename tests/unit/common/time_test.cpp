#include "common/time.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "common/local_zone.hpp"

namespace vantro {
namespace {

using namespace std::chrono;

// Zones whose wall clock moved in every way the conversions meet: daylight saving time
// (London, New York, Lord Howe's 30 minutes), historic offsets and local mean time
// (Shanghai before 1950), a standard offset moved forward with no daylight saving time
// either side (Moscow, 2011), a day skipped (Apia, 2011). The TZ forms the process may see:
// a name, a name after ':', a path, the system's own zone.
const char* const kZones[] = {
    "America/New_York",     "Europe/London",  "Australia/Lord_Howe",
    "Asia/Shanghai",        "Europe/Moscow",  "Pacific/Apia",
    "UTC",                  ":Asia/Shanghai", "/usr/share/zoneinfo/America/New_York",
    ":/etc/localtime",
};

// The C library's own conversions, as the server made them before.
long glibc_offset(sys_seconds moment) {
  const std::time_t secs = moment.time_since_epoch().count();
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm.tm_gmtoff;
}

LocalFields glibc_to_local(sys_seconds moment) {
  const std::time_t secs = moment.time_since_epoch().count();
  std::tm tm{};
  localtime_r(&secs, &tm);
  return LocalFields{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min,         tm.tm_sec,     0,           tm.tm_gmtoff};
}

sys_seconds glibc_from_local(const LocalFields& f) {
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

// Wall-clock fields of seconds counted from the local epoch.
LocalFields fields_of(seconds since_local_epoch) {
  const sys_seconds local{since_local_epoch};
  const sys_days day = floor<days>(local);
  const year_month_day date{day};
  const hh_mm_ss time{local - day};
  return LocalFields{static_cast<int>(date.year()),
                     static_cast<int>(static_cast<unsigned>(date.month())),
                     static_cast<int>(static_cast<unsigned>(date.day())),
                     static_cast<int>(time.hours().count()),
                     static_cast<int>(time.minutes().count()),
                     static_cast<int>(time.seconds().count())};
}

std::string text_of(const LocalFields& f) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d %+ld", f.year, f.month, f.day,
                f.hour, f.minute, f.second, f.utc_offset_seconds);
  return text;
}

class LocalZoneTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { use_zone(GetParam()); }
  void TearDown() override { use_zone("Asia/Shanghai"); }

  static void use_zone(const char* tz) {
    ::setenv("TZ", tz, 1);
    reload_local_zone();
  }

  // The public conversions answer as the C library for this moment, and for the wall-clock
  // times around it.
  static void expect_as_glibc(sys_seconds moment) {
    const LocalFields expected = glibc_to_local(moment);
    EXPECT_EQ(text_of(to_local(moment)), text_of(expected)) << moment.time_since_epoch().count();
    expect_from_local_as_glibc(expected);
  }

  static void expect_from_local_as_glibc(const LocalFields& f) {
    // The C library first: for an overlap its answer depends on its previous conversion, and
    // that is the one the server's conversion then follows.
    const sys_seconds expected = glibc_from_local(f);
    EXPECT_EQ(from_local(f), Time{expected}) << text_of(f);
  }

  // The moments where the offset changed between two moments a step apart: found by
  // halving, so that each transition is met to the second.
  static std::vector<sys_seconds> transitions(sys_seconds from, sys_seconds to, seconds step) {
    std::vector<sys_seconds> found;
    for (sys_seconds t = from; t + step <= to; t += step) {
      if (glibc_offset(t) == glibc_offset(t + step)) continue;
      sys_seconds before = t, after = t + step;
      while (after - before > seconds{1}) {
        const sys_seconds middle = before + (after - before) / 2;
        (glibc_offset(middle) == glibc_offset(before) ? before : after) = middle;
      }
      found.push_back(after);
    }
    return found;
  }
};

constexpr sys_seconds at(year_month_day date, seconds time = {}) {
  return sys_seconds{sys_days{date}} + time;
}

TEST_P(LocalZoneTest, ConvertsEveryMomentAsTheCLibrary) {
  // A step that is no whole number of hours or days meets every time of day over the years.
  for (sys_seconds t = at(1850y / 1 / 1); t < at(2060y / 1 / 1); t += 24h + 37min + 11s) {
    expect_as_glibc(t);
  }
}

TEST_P(LocalZoneTest, ConvertsAroundEveryTransitionAsTheCLibrary) {
  const auto found = transitions(at(1850y / 1 / 1), at(2060y / 1 / 1), 20h);
  const std::string_view tz = GetParam();
  if (tz != "UTC" && tz != ":/etc/localtime") {
    EXPECT_FALSE(found.empty());
  }
  for (const sys_seconds transition : found) {
    const long before = glibc_offset(transition - 1s), after = glibc_offset(transition);
    for (const seconds delta : {-1s, 0s, 1s}) expect_as_glibc(transition + delta);
    // Every wall-clock time from an hour before the change to an hour after it, through the
    // gap or the overlap, read by mktime with tm_isdst -1.
    const seconds first = transition.time_since_epoch() + seconds{std::min(before, after)} - 1h;
    const seconds last = transition.time_since_epoch() + seconds{std::max(before, after)} + 1h;
    for (seconds local = first; local <= last; local += 5min) {
      expect_from_local_as_glibc(fields_of(local));
    }
    for (const long offset : {before, after}) {
      for (const seconds delta : {-1s, 0s, 1s}) {
        expect_from_local_as_glibc(
            fields_of(transition.time_since_epoch() + seconds{offset} + delta));
      }
    }
  }
}

TEST_P(LocalZoneTest, ConvertsTheEdgesOfTheCalendarAsTheCLibrary) {
  const sys_seconds moments[] = {
      floor<seconds>(kZeroTime),          at(1y / 1 / 1, 23h + 59min + 59s),
      at(1900y / 2 / 28, 23h),            at(1900y / 3 / 1, 1h),
      at(1901y / 1 / 1),                  at(1970y / 1 / 1),
      at(2000y / 2 / 29, 12h),            at(2024y / 2 / 29, 23h + 59min + 59s),
      at(2037y / 12 / 31, 12h),           at(2038y / 1 / 19, 3h + 14min + 8s),
      at(2100y / 2 / 28, 20h),            at(9999y / 12 / 31, 23h + 59min + 59s),
  };
  for (const sys_seconds moment : moments) expect_as_glibc(moment);
  const LocalFields wall_clock[] = {
      {1, 1, 1, 0, 0, 0},        {1900, 2, 29, 12, 0, 0},  // normalised to 1 March
      {2000, 2, 29, 0, 0, 0},    {2023, 2, 29, 0, 0, 0},   // normalised
      {2024, 2, 29, 23, 59, 59}, {2024, 13, 1, 0, 0, 0},   // normalised
      {2024, 5, 1, 24, 0, 0},    {2024, 5, 1, 23, 59, 60}, // normalised
      {9999, 12, 31, 23, 59, 59},
  };
  for (const LocalFields& f : wall_clock) expect_from_local_as_glibc(f);
}

TEST_P(LocalZoneTest, KeepsTheFractionOfASecond) {
  const Time moment = Time{at(2024y / 5 / 1, 5h + 7min + 9s)} + 250ms;
  const LocalFields f = to_local(moment);
  EXPECT_EQ(f.microsecond, 250000);
  EXPECT_EQ(from_local(f), moment);
}

// The text forms as the format strings they replaced wrote them, from the same fields.
TEST_P(LocalZoneTest, WritesTheTextFormsAsTheFormatStrings) {
  const Time moments[] = {
      Time{at(1y / 1 / 1, 23h)},
      Time{at(999y / 12 / 31, 1h + 2min + 3s)},
      Time{at(1900y / 3 / 1, 1h)} + 1us,
      Time{at(1970y / 1 / 1)} + 500ms,
      Time{at(2011y / 3 / 27, 2h + 30min)} + 123456us,
      Time{at(2024y / 5 / 1, 13h + 7min + 9s)} + 100us,
      Time{at(9999y / 12 / 31, 23h + 59min + 59s)} + 999999us,
  };
  for (const Time moment : moments) {
    const LocalFields f = to_local(moment);
    EXPECT_EQ(format_local_datetime(moment),
              fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", f.year, f.month, f.day, f.hour,
                          f.minute, f.second));
    std::string rfc3339 = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", f.year, f.month,
                                      f.day, f.hour, f.minute, f.second);
    if (f.microsecond != 0) {
      std::string fraction = fmt::format("{:06}", f.microsecond);
      rfc3339 += '.' + fraction.erase(fraction.find_last_not_of('0') + 1);
    }
    const long offset = f.utc_offset_seconds;
    const long abs_offset = offset < 0 ? -offset : offset;
    rfc3339 += offset == 0 ? std::string("Z")
                           : fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+',
                                         abs_offset / 3600, (abs_offset % 3600) / 60);
    EXPECT_EQ(format_rfc3339(moment), rfc3339);
  }
  EXPECT_EQ(format_local_datetime(kZeroTime), "0001-01-01 00:00:00");
  EXPECT_EQ(format_rfc3339(kZeroTime), "0001-01-01T00:00:00Z");
}

INSTANTIATE_TEST_SUITE_P(Zones, LocalZoneTest, ::testing::ValuesIn(kZones));

TEST(ZoneConverterTest, ReadsZoneFilesAndLeavesRulesToTheCLibrary) {
  struct Case {
    const char* tz;
    bool read;
  };
  const Case cases[] = {
      {"Asia/Shanghai", true},
      {":Europe/London", true},
      {"/usr/share/zoneinfo/Australia/Lord_Howe", true},
      {"UTC", true},
      {"CST-8", false},  // a POSIX rule, not a file
      {"EST5EDT,M3.2.0,M11.1.0", false},
      {"Nowhere/Atlantis", false},
      {"/dev/null", false},
      {":", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZoneConverter::for_tz(c.tz).has_value(), c.read) << (c.tz ? c.tz : "(unset)");
  }
}

TEST(ZoneConverterTest, LeavesGapsOverlapsAndTheClosingRuleToTheCLibrary) {
  const auto zone = ZoneConverter::for_tz("America/New_York");
  ASSERT_TRUE(zone);
  auto wall_clock = [](sys_seconds local) { return local.time_since_epoch(); };
  EXPECT_EQ(zone->from_wall_clock(wall_clock(at(2024y / 3 / 10, 1h + 59min))),
            at(2024y / 3 / 10, 6h + 59min));
  EXPECT_FALSE(zone->from_wall_clock(wall_clock(at(2024y / 3 / 10, 2h + 30min))));  // gap
  EXPECT_FALSE(zone->from_wall_clock(wall_clock(at(2024y / 11 / 3, 1h + 30min))));  // overlap
  EXPECT_EQ(zone->utc_offset(at(2024y / 7 / 1)), seconds{-4h});
  // Past the file's last transition (2037) only its closing rule knows the offset.
  EXPECT_FALSE(zone->knows_offset_at(at(2040y / 7 / 1)));
  EXPECT_TRUE(zone->knows_offset_at(at(2037y / 7 / 1)));
  // A closing rule of one offset holds for ever.
  const auto shanghai = ZoneConverter::for_tz("Asia/Shanghai");
  ASSERT_TRUE(shanghai);
  EXPECT_EQ(shanghai->utc_offset(at(2090y / 7 / 1)), seconds{8h});
}

}  // namespace
}  // namespace vantro
