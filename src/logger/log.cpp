/*
 * Builds one set of loggers over a single log file and hands out references into it; until
 * Init_log has run, callers get a set on standard error instead. The server logger, the statement
 * log and the request log share one descriptor, so their lines end up in one place.
 */
#include "logger/log.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "config/config.hpp"

namespace vantro::logger {

namespace {

constexpr auto kSlowStatement = std::chrono::seconds(1);

struct Loggers {
  LogFile file;
  LeveledLogger server;
  LeveledLogger sql;
  // Keeps a pointer to `sql`, so it is declared after it, and a Loggers object must stay where it
  // was built.
  SqlLogAdapter adapter;

  explicit Loggers(LogFile f)
      : file(f),
        server(MyFormatter{.for_server = true}, f, config::LogLevel),
        sql(MyFormatter{.for_sql = true}, f, kInfo),
        adapter(SqlLogAdapter::NewSqlLogAdapter(sql, SqlLogConfig{
                                                         .SlowThreshold = kSlowStatement,
                                                         .Colorful = false,
                                                         .IgnoreRecordNotFoundError = true,
                                                         .ParameterizedQueries = false,
                                                         .LogLevel = kSqlInfo,
                                                     })) {}
};

std::optional<Loggers>& loggers() {
  static std::optional<Loggers> instance;
  return instance;
}

}  // namespace

void Init_log() {
  auto file = LogFile::open(config::LogFile);
  if (!file) {
    std::fputs(("日志文件打开失败，err:" + file.error()).c_str(), stdout);
    std::fflush(stdout);
    // _Exit flushes no stdio buffers, so the message has to be flushed before it.
    std::_Exit(-1);
  }
  loggers().emplace(*file);
}

namespace {

// Code that runs before the set-up (unit tests of single modules) logs to standard error.
const Loggers& active() {
  // Tested on each call; a reference taken before Init_log keeps writing to standard error.
  if (loggers()) return *loggers();
  static const Loggers fallback{LogFile{2}};
  return fallback;
}

}  // namespace

const LeveledLogger& Server() {
  return active().server;
}

const SqlLogAdapter& SqlLogAdapterInstance() {
  return active().adapter;
}

void RequestLogWriter(std::string_view line) {
  (void)active().file.write(line);
}

}  // namespace vantro::logger
