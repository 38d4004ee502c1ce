// The process's time zone read once from its zone file, for conversions that take no lock.
#pragma once

#include <chrono>
#include <optional>

namespace date {
class time_zone;
}

namespace vantro {

// Converts between UTC and the wall clock of the zone that a TZ value names, through the date
// library, wherever its answer is the C library's; everywhere else (a POSIX rule such as
// "CST-8", a local time in a gap or an overlap, a moment the zone file leaves to its closing
// rule) it answers nullopt, and the caller asks the C library.
class ZoneConverter {
 public:
  using Seconds = std::chrono::sys_seconds;

  // The zone that the C library reads for this TZ value (nullptr when TZ is unset), when the
  // date library reads the same file; nullopt otherwise.
  static std::optional<ZoneConverter> for_tz(const char* tz);

  // Whether the zone file's transitions give the offset at a moment (and not its closing
  // rule, which the date library does not read).
  bool knows_offset_at(Seconds moment) const { return moment < closing_rule_from_; }

  // Offset of the wall clock from UTC at a moment whose offset it knows.
  std::chrono::seconds utc_offset(Seconds moment) const;

  // The moment of a wall-clock time that occurs exactly once in the zone.
  std::optional<Seconds> from_wall_clock(std::chrono::seconds since_local_epoch) const;

 private:
  ZoneConverter(const date::time_zone* zone, Seconds rules_from)
      : zone_(zone), closing_rule_from_(rules_from) {}

  const date::time_zone* zone_;
  // From here on the zone file's closing rule, which the date library does not read, has
  // daylight saving time: moments past it go to the C library.
  Seconds closing_rule_from_;
};

}  // namespace vantro
