// Log levels shared by the server logger and the SQL logger.
#pragma once

#include <cstdint>
#include <string_view>

namespace vantro::logger {

enum Level : std::uint32_t {
  kPanic = 0,
  kFatal = 1,
  kError = 2,
  kWarning = 3,
  kInfo = 4,
  kDebug = 5,
  kTrace = 6,
};

// The name written into a line: "panic" ... "trace", "unknown" for any other number.
std::string_view level_name(std::uint32_t level);

}  // namespace vantro::logger
