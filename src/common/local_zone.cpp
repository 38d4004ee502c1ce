#include "common/local_zone.hpp"

#include <date/tz.h>
#include <fmt/format.h>

#include <cstdlib>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace vantro {

namespace {

// Where the C library looks up a zone name when TZDIR is unset, and where Debian's build of
// the date library reads every zone.
constexpr std::string_view kZoneInfoDir = "/usr/share/zoneinfo";
// The zone the C library reads when TZ is unset.
constexpr std::string_view kDefaultZoneFile = "/etc/localtime";

// What TZ names once a leading ':' is dropped, as the C library reads it; an empty value
// stands for UTC.
std::string_view tz_value(const char* tz) {
  std::string_view value = tz == nullptr ? kDefaultZoneFile : std::string_view{tz};
  if (value.empty()) return "Universal";
  if (value.front() == ':') value.remove_prefix(1);
  return value;
}

// The file the C library reads for a TZ value: a path as it is, a name under TZDIR.
std::string zone_file_path(std::string_view value) {
  if (value.starts_with('/')) return std::string{value};
  const char* dir = std::getenv("TZDIR");
  return fmt::format("{}/{}", dir != nullptr && *dir != '\0' ? dir : kZoneInfoDir, value);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Names under the zone folder that may name the same file: the value itself, where its path
// leads through links, and the zone the system names as its own (/etc/localtime may be a copy).
std::vector<std::string> candidate_names(std::string_view value, const std::string& path) {
  std::vector<std::string> names;
  if (!value.starts_with('/')) names.emplace_back(value);
  std::error_code target_failed, dir_failed;
  const auto target = std::filesystem::canonical(path, target_failed);
  const auto dir = std::filesystem::canonical(kZoneInfoDir, dir_failed);
  if (!target_failed && !dir_failed) {
    const auto relative = target.lexically_relative(dir);
    if (!relative.empty() && *relative.begin() != "..") names.push_back(relative.string());
  }
  try {
    names.push_back(date::current_zone()->name());
  } catch (const std::exception&) {
    // The system names no zone of its own: the other names may still do.
  }
  return names;
}

bool is_offset_text(std::string_view text) {
  return !text.empty() && text.find_first_not_of("+-0123456789:") == std::string_view::npos;
}

// Whether the rule that a zone file closes with (for the moments past its last transition)
// keeps one offset: "CST-8" or "<+0330>-3:30", not "EST5EDT,M3.2.0,M11.1.0". A file of the
// first version has no such rule, and the last transition holds for both libraries.
bool closing_rule_is_fixed(std::string_view file) {
  constexpr std::size_t kVersionAt = 4;
  if (file.size() <= kVersionAt || file[kVersionAt] == '\0') return true;
  if (!file.ends_with('\n')) return false;
  file.remove_suffix(1);
  const std::size_t start = file.rfind('\n');
  if (start == std::string_view::npos) return false;
  std::string_view rule = file.substr(start + 1);
  if (rule.starts_with('<')) {
    const std::size_t close = rule.find('>');
    if (close == std::string_view::npos) return false;
    rule.remove_prefix(close + 1);
  } else {
    const std::size_t name_end = rule.find_first_of("+-0123456789");
    if (name_end == 0 || name_end == std::string_view::npos) return false;
    rule.remove_prefix(name_end);
  }
  return is_offset_text(rule);
}

// The interval of one offset that this thread met last: the values of one reply (a page of
// records) mostly fall in one, which then costs two comparisons instead of a search.
struct LastInterval {
  const date::time_zone* zone = nullptr;
  std::chrono::sys_seconds begin, end;
  std::chrono::seconds offset{};
};
thread_local LastInterval last_interval;

// Farther than any two offsets of a zone are apart (26 hours): a wall-clock time read with
// the offset of an interval and landing this far inside it occurs nowhere else.
constexpr std::chrono::days kUniqueMargin{2};

}  // namespace

std::optional<ZoneConverter> ZoneConverter::for_tz(const char* tz) {
  const std::string_view value = tz_value(tz);
  if (value.empty()) return std::nullopt;
  const std::string path = zone_file_path(value);
  const std::string file = read_file(path);
  if (!file.starts_with("TZif")) return std::nullopt;  // not a zone file: a POSIX rule
  try {
    for (const std::string& name : candidate_names(value, path)) {
      if (read_file(fmt::format("{}/{}", kZoneInfoDir, name)) != file) continue;
      const date::time_zone* zone = date::locate_zone(name);
      const Seconds rules_from =
          closing_rule_is_fixed(file)
              ? Seconds::max()
              : zone->get_info(date::sys_days{date::year::max() / 12 / 31}).begin;
      return ZoneConverter{zone, rules_from};
    }
  } catch (const std::exception&) {
    // The date library cannot read the zone: the C library keeps it.
  }
  return std::nullopt;
}

std::chrono::seconds ZoneConverter::utc_offset(Seconds moment) const {
  const LastInterval& last = last_interval;
  if (last.zone == zone_ && moment >= last.begin && moment < last.end) return last.offset;
  const date::sys_info info = zone_->get_info(moment);
  last_interval = {zone_, info.begin, std::min(info.end, closing_rule_from_), info.offset};
  return info.offset;
}

std::optional<ZoneConverter::Seconds> ZoneConverter::from_wall_clock(
    std::chrono::seconds since_local_epoch) const {
  const LastInterval& last = last_interval;
  if (last.zone == zone_) {
    const Seconds moment{since_local_epoch - last.offset};
    if (moment >= last.begin + kUniqueMargin && moment < last.end - kUniqueMargin) return moment;
  }
  const date::local_info info = zone_->get_info(date::local_seconds{since_local_epoch});
  if (info.result != date::local_info::unique) return std::nullopt;
  last_interval = {zone_, info.first.begin, std::min(info.first.end, closing_rule_from_),
                   info.first.offset};
  const Seconds moment{since_local_epoch - info.first.offset};
  // A wall-clock time within a day of the closing rule may be one of its gaps or overlaps.
  if (moment >= closing_rule_from_ - std::chrono::days{1}) return std::nullopt;
  return moment;
}

}  // namespace vantro
