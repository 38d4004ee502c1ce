/*
 * Turns statement results and notices of the data store into lines of a LeveledLogger. A statement
 * is first classified as failed, slow, ordinary or not logged, and only then is its text requested
 * and formatted, so unlogged statements stay cheap. Two gates apply to each line: the adapter's
 * own LogLevel, where a higher number logs more, and the threshold of the receiving logger. The
 * format strings are chosen once, at construction.
 */
#include "logger/sql_log_adapter.hpp"

#include "common/duration.hpp"
#include "logger/logged_value.hpp"

namespace vantro::logger {

namespace {

constexpr std::string_view kReset = "\x1b[0m";

// The first three take only the location. `trace` takes location, milliseconds, rows and SQL;
// `trace_warn` and `trace_err` take one more text after the location. These strings are parsed at
// run time, so the plain and coloured sets must keep the same placeholders in the same order as
// the arguments in write_trace, or fmt throws.
struct Formats {
  std::string info, warn, err, trace, trace_warn, trace_err;
};

Formats plain_formats() {
  return {"{}[info] ",
          "{}[warn] ",
          "{}[error] ",
          "{}[{:.3f}ms] [rows:{}] {}",
          "{} {}[{:.3f}ms] [rows:{}] {}",
          "{} {}[{:.3f}ms] [rows:{}] {}"};
}

Formats coloured_formats() {
  const std::string reset{kReset};
  return {
      "\x1b[32m{}" + reset + "\x1b[32m[info] " + reset,
      "\x1b[34;1m{}" + reset + "\x1b[35m[warn] " + reset,
      "\x1b[35m{}" + reset + "\x1b[31m[error] " + reset,
      "\x1b[32m{}" + reset + "\x1b[33m[{:.3f}ms] \x1b[34;1m[rows:{}]" + reset + " {}",
      "\x1b[32m{} \x1b[33m{}" + reset + "\x1b[31;1m[{:.3f}ms] \x1b[33m[rows:{}]\x1b[35m {}" + reset,
      "\x1b[31;1m{} \x1b[35;1m{}" + reset + "\x1b[33m[{:.3f}ms] \x1b[34;1m[rows:{}]" + reset +
          " {}",
  };
}

// Translates the statement log's scale into the logger's. Silent becomes kFatal because the
// adapter writes nothing more severe than kError, so none of its lines pass. An unknown level
// leaves the threshold as it is.
std::uint32_t threshold_for(int sql_level, std::uint32_t current) {
  switch (sql_level) {
    case kSilent:
      return kFatal;
    case kSqlError:
      return kError;
    case kSqlWarn:
      return kWarning;
    case kSqlInfo:
      return kTrace;
    default:
      return current;
  }
}

// A statement line's arguments, written straight into the line: every statement has one.
struct TraceLocation {
  std::source_location where;
};
struct TraceRows {
  std::int64_t rows;  // below 0: unknown
};

// Keeps the fraction: 1234567 ns gives 1.234567, which the formats print as 1.235ms.
double milliseconds(std::chrono::nanoseconds elapsed) {
  return static_cast<double>(elapsed.count()) / 1e6;
}

}  // namespace
}  // namespace vantro::logger

template <>
struct fmt::formatter<vantro::logger::TraceLocation> : fmt::formatter<fmt::string_view> {
  auto format(const vantro::logger::TraceLocation& location, format_context& ctx) const {
    const char* file = location.where.file_name();
    // Writing nothing makes caller_location return an empty string for an unknown place.
    if (file == nullptr || *file == '\0') return ctx.out();
    return fmt::format_to(ctx.out(), "{}:{}", file, location.where.line());
  }
};

template <>
struct fmt::formatter<vantro::logger::TraceRows> : fmt::formatter<fmt::string_view> {
  auto format(const vantro::logger::TraceRows& counted, format_context& ctx) const {
    if (counted.rows < 0) return fmt::format_to(ctx.out(), "-");
    return fmt::format_to(ctx.out(), "{}", counted.rows);
  }
};

namespace vantro::logger {

std::string caller_location(std::source_location where) {
  return fmt::format("{}", TraceLocation{where});
}

// Stores the logger's address, so the logger must outlive this adapter and its copies.
SqlLogAdapter::SqlLogAdapter(LeveledLogger& logger, SqlLogConfig config)
    : Logger(&logger), config_(config) {
  Formats f = config.Colorful ? coloured_formats() : plain_formats();
  infoStr = std::move(f.info);
  warnStr = std::move(f.warn);
  errStr = std::move(f.err);
  traceStr = std::move(f.trace);
  traceWarnStr = std::move(f.trace_warn);
  traceErrStr = std::move(f.trace_err);
}

SqlLogAdapter SqlLogAdapter::NewSqlLogAdapter(LeveledLogger& receiver, SqlLogConfig config) {
  // Overwrites the threshold the receiver was built with: kSqlInfo, for example, turns kInfo into
  // kTrace.
  receiver.set_level(threshold_for(config.LogLevel, receiver.level()));
  return SqlLogAdapter(receiver, config);
}

// The copy shares the logger, whose threshold still applies. If the adapter was made with
// kSqlError, a copy at kSqlInfo still writes no ordinary statements, since kInfo (4) is above the
// threshold kError (2).
SqlLogAdapter SqlLogAdapter::LogMode(int level) const {
  SqlLogAdapter copy = *this;
  copy.config_.LogLevel = level;
  return copy;
}

void SqlLogAdapter::notice(std::uint32_t level, std::string_view prefix, std::string_view message,
                           std::source_location where) const {
  if (!Logger->enabled(level)) return;
  std::string line = fmt::format(fmt::runtime(prefix), caller_location(where));
  // Appended after the prefix is formatted, so braces in the message are not taken for
  // placeholders; the message is cut and escaped on the way.
  append_logged_value(line, message);
  Logger->log(level, line);
}

void SqlLogAdapter::Info(std::string_view message, std::source_location where) const {
  if (config_.LogLevel >= kSqlInfo) notice(kInfo, infoStr, message, where);
}

void SqlLogAdapter::Warn(std::string_view message, std::source_location where) const {
  if (config_.LogLevel >= kSqlWarn) notice(kWarning, warnStr, message, where);
}

void SqlLogAdapter::Error(std::string_view message, std::source_location where) const {
  if (config_.LogLevel >= kSqlError) notice(kError, errStr, message, where);
}

SqlLogAdapter::Outcome SqlLogAdapter::classify(std::chrono::nanoseconds elapsed,
                                               const TraceError* error) const {
  if (config_.LogLevel <= kSilent) return Outcome::kNone;
  Outcome outcome = Outcome::kNone;
  // The order matters: a failed statement that was also slow is logged as failed. An ignored
  // record-not-found error falls through to the tests below, so with a threshold of 1 s such a
  // statement taking 1.2 s is logged as slow, while one taking exactly 1 s is not.
  if (error != nullptr && config_.LogLevel >= kSqlError &&
      (!error->record_not_found || !config_.IgnoreRecordNotFoundError)) {
    outcome = Outcome::kFailed;
  } else if (config_.SlowThreshold.count() != 0 && elapsed > config_.SlowThreshold &&
             config_.LogLevel >= kSqlWarn) {
    outcome = Outcome::kSlow;
  } else if (config_.LogLevel == kSqlInfo) {
    outcome = Outcome::kOrdinary;
  }
  const std::uint32_t level = outcome == Outcome::kFailed ? kError
                              : outcome == Outcome::kSlow ? kWarning
                                                          : kInfo;
  // Asking the logger here, not just in log, lets TraceElapsed return before it calls `describe`
  // and builds the statement text.
  if (outcome != Outcome::kNone && !Logger->enabled(level)) return Outcome::kNone;
  return outcome;
}

void SqlLogAdapter::write_trace(Outcome outcome, std::chrono::nanoseconds elapsed,
                                const TracedStatement& statement, const TraceError* error,
                                std::source_location where) const {
  const TraceLocation location{where};
  const TraceRows rows{statement.rows};
  const double ms = milliseconds(elapsed);
  fmt::memory_buffer line;  // most lines fit its own storage
  const auto out = std::back_inserter(line);
  // Reads the buffer when called, so each case formats its line first.
  const auto write = [&](std::uint32_t level) {
    Logger->log(level, std::string_view(line.data(), line.size()));
  };
  switch (outcome) {
    case Outcome::kFailed:
      // `error` is not null here, because classify returns kFailed only when there is an error.
      fmt::format_to(out, fmt::runtime(traceErrStr), location, LoggedValue{error->text}, ms, rows,
                     statement.sql);
      write(kError);
      break;
    case Outcome::kSlow: {
      // Names the configured threshold; the time actually taken follows as `ms`.
      const std::string slow = "SLOW SQL >= " + format_duration(config_.SlowThreshold);
      fmt::format_to(out, fmt::runtime(traceWarnStr), location, slow, ms, rows, statement.sql);
      write(kWarning);
      break;
    }
    case Outcome::kOrdinary:
      fmt::format_to(out, fmt::runtime(traceStr), location, ms, rows, statement.sql);
      write(kInfo);
      break;
    case Outcome::kNone:
      break;
  }
}

}  // namespace vantro::logger
