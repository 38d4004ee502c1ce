// The one log file that every stream ends in.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace vantro::logger {

class LogFile {
 public:
  // Opens `path` for reading and appending, creating it with mode 0644.
  // The error reads like "open ./logs/server.log: No such file or directory".
  static std::expected<LogFile, std::string> open(const std::string& path);

  // Wraps an already open descriptor (tests use pipes and /dev/full).
  explicit LogFile(int fd) : fd_(fd) {}

  // Writes a whole line with one write on the append-mode descriptor, so lines of
  // concurrent writers never cut into each other.
  std::expected<void, std::string> write(std::string_view line) const;

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace vantro::logger
