/*
 * Appends log lines to a descriptor, either directly or through the current GatheredLines, which
 * LogFile::write asks first. A kept line counts as written, so a later failure is reported only by
 * flush, on standard error.
 */
#include "logger/log_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "common/coroutine.hpp"
#include "logger/gathered_lines.hpp"

namespace vantro::logger {

namespace {

// The gathering of the request the calling thread runs, if any; it is request state, which
// a coroutine carries along when it suspends.
GatheredLines*& gathering() {
  return reinterpret_cast<GatheredLines*&>(request_locals().log_gathering);
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  // write may take only part of the bytes, so the loop goes on with the rest; a call interrupted
  // by a signal is repeated.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("write: {}", std::strerror(errno)));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

GatheredLines::GatheredLines() : outer_(gathering()) {
  gathering() = this;
}

GatheredLines::~GatheredLines() {
  flush();
  // Putting the outer gathering back relies on nested objects ending in reverse order of their
  // creation.
  gathering() = outer_;
}

void GatheredLines::flush() {
  if (bytes_.empty()) return;
  if (auto written = write_all(fd_, bytes_); !written) {
    std::fprintf(stderr, "Failed to write to log, %s\n", written.error().c_str());
  }
  // Cleared even after a failed write: those lines are lost, not retried.
  bytes_.clear();
}

bool GatheredLines::keep(int fd, std::string_view line) {
  // Flushing comes before the size test so that a refused line still follows the earlier ones.
  // With 60 KiB held, a 5 KiB line causes a flush and is then kept; a 70 KiB line causes a flush
  // and is refused.
  if (fd != fd_ || bytes_.size() + line.size() > kMaxGatheredBytes) flush();
  if (line.size() > kMaxGatheredBytes) return false;
  fd_ = fd;
  bytes_.append(line);
  return true;
}

std::expected<LogFile, std::string> LogFile::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(fmt::format("open {}: {}", path, std::strerror(errno)));
  return LogFile{fd};
}

std::expected<void, std::string> LogFile::write(std::string_view line) const {
  if (GatheredLines* lines = gathering(); lines && lines->keep(fd_, line)) return {};
  return write_all(fd_, line);
}

}  // namespace vantro::logger
