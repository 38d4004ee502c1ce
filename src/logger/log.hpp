// Log set-up and the process-wide loggers.
#pragma once

#include <fmt/format.h>

#include <string_view>

#include "logger/leveled_logger.hpp"
#include "logger/sql_log_adapter.hpp"

namespace vantro::logger {

// Opens the log file and builds the server logger, the SQL logger with its statement adapter,
// and the request-log writer. A log file that cannot be opened ends the process with -1.
void Init_log();

// The process-wide server logger ("[SERVER]" lines).
const LeveledLogger& Server();
// The statement log adapter installed in the data store.
const SqlLogAdapter& SqlLogAdapterInstance();

// The request log: one line per request with one write; a failed write drops the line.
void RequestLogWriter(std::string_view line);

template <class... Args>
void error(fmt::format_string<Args...> format, Args&&... args) {
  Server().logf(kError, format, std::forward<Args>(args)...);
}
template <class... Args>
void warning(fmt::format_string<Args...> format, Args&&... args) {
  Server().logf(kWarning, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(fmt::format_string<Args...> format, Args&&... args) {
  Server().logf(kInfo, format, std::forward<Args>(args)...);
}
template <class... Args>
void trace(fmt::format_string<Args...> format, Args&&... args) {
  Server().logf(kTrace, format, std::forward<Args>(args)...);
}

}  // namespace vantro::logger
