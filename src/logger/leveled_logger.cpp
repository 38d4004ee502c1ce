#include "logger/leveled_logger.hpp"

#include <cstdio>
#include <string>

namespace vantro::logger {

namespace {

// Lines are built in a buffer per thread; one that grew for a huge line is given back.
constexpr std::size_t kKeptBufferCapacity = 64 * 1024;

std::string& line_buffer() {
  thread_local std::string buffer;
  buffer.clear();
  if (buffer.capacity() > kKeptBufferCapacity) buffer.shrink_to_fit();
  return buffer;
}

}  // namespace

void LeveledLogger::log(std::uint32_t level, std::string_view message) const {
  if (!enabled(level)) return;
  std::string& line = line_buffer();
  formatter_.Format(line, now(), level, message);
  if (auto written = out_.write(line); !written) {
    std::fprintf(stderr, "Failed to write to log, %s\n", written.error().c_str());
  }
}

}  // namespace vantro::logger
