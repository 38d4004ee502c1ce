// A levelled logger: entries at or below the threshold become one formatted line each.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <string_view>

#include "logger/level.hpp"
#include "logger/log_file.hpp"
#include "logger/logged_value.hpp"
#include "logger/my_formatter.hpp"

namespace vantro::logger {

class LeveledLogger {
 public:
  LeveledLogger(MyFormatter formatter, LogFile out, std::uint32_t threshold)
      : formatter_(formatter), out_(out), threshold_(threshold) {}

  void set_level(std::uint32_t threshold) {
    threshold_.store(threshold, std::memory_order_relaxed);
  }
  std::uint32_t level() const { return threshold_.load(std::memory_order_relaxed); }
  bool enabled(std::uint32_t level) const { return level <= this->level(); }

  // Writes one line. A failed write is reported on standard error and the entry is lost.
  void log(std::uint32_t level, std::string_view message) const;

  // Formats only when the entry passes the threshold; each argument is written as
  // as_logged shows it, so one long value cannot make a line of many megabytes.
  template <class... Args>
  void logf(std::uint32_t level, fmt::format_string<Args...> format, Args&&... args) const {
    if (!enabled(level)) return;
    log_values(level, fmt::string_view(format), as_logged(args)...);
  }

 private:
  template <class... Values>
  void log_values(std::uint32_t level, fmt::string_view format, const Values&... values) const {
    log(level, fmt::vformat(format, fmt::make_format_args(values...)));
  }

  MyFormatter formatter_;
  LogFile out_;
  std::atomic<std::uint32_t> threshold_;
};

}  // namespace vantro::logger
