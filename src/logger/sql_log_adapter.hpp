// The statement logger of the data store: every statement becomes at most one line of the
// SQL logger, with its values written in, its time, its row count and where it was issued.
#pragma once

#include <chrono>
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

#include "logger/leveled_logger.hpp"

namespace vantro::logger {

// Levels of the statement log: which calls are written.
enum SqlLogLevel : int { kSilent = 1, kSqlError = 2, kSqlWarn = 3, kSqlInfo = 4 };

struct SqlLogConfig {
  std::chrono::nanoseconds SlowThreshold{0};  // 0: no statement is ever slow
  bool Colorful = false;
  bool IgnoreRecordNotFoundError = false;
  bool ParameterizedQueries = false;  // keep "?" placeholders instead of values
  int LogLevel = kSqlInfo;
};

// The outcome of a failed statement as the log sees it.
struct TraceError {
  std::string_view text;
  bool record_not_found = false;
};

// What a statement reports when its line is written: its text and affected rows (-1: unknown).
struct TracedStatement {
  std::string sql;
  std::int64_t rows = -1;
};

class SqlLogAdapter {
 public:
  // Picks the formats and sets the receiving logger's threshold from the log level.
  static SqlLogAdapter NewSqlLogAdapter(LeveledLogger& receiver, SqlLogConfig config);

  // A copy with another log level; this adapter and the logger's threshold are unchanged.
  SqlLogAdapter LogMode(int level) const;

  void Info(std::string_view message,
            std::source_location where = std::source_location::current()) const;
  void Warn(std::string_view message,
            std::source_location where = std::source_location::current()) const;
  void Error(std::string_view message,
             std::source_location where = std::source_location::current()) const;

  // Called after each statement. `describe` runs only when a line will be written.
  template <class Describe>
  void Trace(std::chrono::steady_clock::time_point begin, Describe&& describe,
             const TraceError* error, std::source_location where) const {
    TraceElapsed(std::chrono::steady_clock::now() - begin, describe, error, where);
  }

  template <class Describe>
  void TraceElapsed(std::chrono::nanoseconds elapsed, Describe&& describe, const TraceError* error,
                    std::source_location where) const {
    const Outcome outcome = classify(elapsed, error);
    if (outcome == Outcome::kNone) return;
    write_trace(outcome, elapsed, describe(), error, where);
  }

  // The parameters to write into a logged statement: none when placeholders are kept.
  template <class Params>
  Params ParamsFilter(const Params& params) const {
    return config_.ParameterizedQueries ? Params{} : params;
  }

  const SqlLogConfig& config() const { return config_; }

 private:
  enum class Outcome { kNone, kFailed, kSlow, kOrdinary };

  SqlLogAdapter(LeveledLogger& logger, SqlLogConfig config);

  Outcome classify(std::chrono::nanoseconds elapsed, const TraceError* error) const;
  void write_trace(Outcome outcome, std::chrono::nanoseconds elapsed,
                   const TracedStatement& statement, const TraceError* error,
                   std::source_location where) const;
  void notice(std::uint32_t level, std::string_view prefix, std::string_view message,
              std::source_location where) const;

  LeveledLogger* Logger;
  SqlLogConfig config_;
  std::string infoStr;
  std::string warnStr;
  std::string errStr;
  std::string traceStr;
  std::string traceWarnStr;
  std::string traceErrStr;
};

// "file:line" of a source location; empty when unknown.
std::string caller_location(std::source_location where);

}  // namespace vantro::logger
