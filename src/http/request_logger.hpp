// The request log: one line per request, written when the rest of the chain is done.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "common/time.hpp"
#include "http/context.hpp"
#include "http/engine.hpp"

namespace vantro::http {

// What one request-log line says.
struct RequestLogEntry {
  Time finished;
  unsigned status = 0;
  std::chrono::nanoseconds latency{};
  std::string client_ip;
  std::string_view method;
  // The decoded path, with "?" and the raw query when there is one.
  std::string path;
  const std::vector<std::string>* errors = nullptr;
};

// "[VANTRO] 2024/05/01 - 13:07:09 | 200 |      1.234567ms |       127.0.0.1 | GET      \"/x\"\n"
// followed by one "Error #01: ..." line per recorded error.
std::string format_request_log_line(const RequestLogEntry& entry);

// The first engine-wide step.
HandlerFunc request_logger(LogSink output);

}  // namespace vantro::http
