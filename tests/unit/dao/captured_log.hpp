// A statement log of a test's own: an SQL logger over a temporary file, and its adapter
// with the settings the service uses.
#pragma once

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "logger/log_file.hpp"
#include "logger/sql_log_adapter.hpp"
#include "unit/logger/temp_file.hpp"

namespace vantro::testing {

// With LogLevel at kSqlInfo, successful statements are logged too, which lets a test count one
// line for each statement it ran. ParameterizedQueries is off, so the values appear in the logged
// text.
inline logger::SqlLogConfig service_log_config() {
  return {.SlowThreshold = std::chrono::seconds(1),
          .Colorful = false,
          .IgnoreRecordNotFoundError = true,
          .ParameterizedQueries = false,
          .LogLevel = logger::kSqlInfo};
}

// The members are built in the order they are declared, and each uses the one before: the file
// gives the path, the log opens it, the logger writes to the log, and the adapter wraps the
// logger. Copying is off because the destructor closes the descriptor, and a copy would close it a
// second time.
class CapturedLog {
 public:
  explicit CapturedLog(logger::SqlLogConfig config = service_log_config())
      : out_(*logger::LogFile::open(file_.path())),
        logger_(logger::MyFormatter{.for_sql = true}, out_, logger::kInfo),
        adapter_(logger::SqlLogAdapter::NewSqlLogAdapter(logger_, config)) {}
  ~CapturedLog() { ::close(out_.fd()); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  const logger::SqlLogAdapter& adapter() const { return adapter_; }
  logger::LeveledLogger& sql_logger() { return logger_; }

  std::string text() const { return file_.read(); }
  std::vector<std::string> lines() const { return split_lines(text()); }
  void clear() const { file_.write(""); }

 private:
  TempFile file_;
  logger::LogFile out_;
  logger::LeveledLogger logger_;
  logger::SqlLogAdapter adapter_;
};

// "[SQL   ] [<time>] [<level>] <body>\r\n" → {level, body}; {"", line} when the layout differs.
inline std::pair<std::string, std::string> level_and_body(const std::string& line) {
  constexpr std::string_view kHead = "[SQL   ] [";
  if (!line.starts_with(kHead) || !line.ends_with("\r\n") || line.size() < 33) return {"", line};
  // The head has 10 characters, the time 19 and the "] [" after it 3, so the level starts at index
  // 32. The size check above keeps that index inside the line.
  const std::size_t level_start = kHead.size() + 19 + 3;
  const std::size_t level_end = line.find("] ", level_start);
  if (level_end == std::string::npos) return {"", line};
  return {line.substr(level_start, level_end - level_start),
          line.substr(level_end + 2, line.size() - level_end - 4)};
}

}  // namespace vantro::testing
