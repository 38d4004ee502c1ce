// Lines gathered per thread: while a GatheredLines lives, the log lines its thread writes are
// kept and written with one write when it ends, so that a request's statement, server and
// request-log lines cost one system call instead of one each. Lines of other threads are not
// held back by it. A process that dies hard loses the gathered lines of the requests in
// flight; the crash report goes to standard error at once, as before.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantro::logger {

// Past this many bytes the gathered lines are written at once, so a request that logs much
// holds little.
inline constexpr std::size_t kMaxGatheredBytes = 64 * 1024;

class GatheredLines {
 public:
  GatheredLines();
  // Writes what is gathered.
  ~GatheredLines();
  GatheredLines(const GatheredLines&) = delete;
  GatheredLines& operator=(const GatheredLines&) = delete;

  // Writes what is gathered so far.
  void flush();

 private:
  friend class LogFile;
  // Keeps `line` for `fd` when it fits (writing earlier lines of another descriptor first);
  // false when the line must be written by the caller (it alone passes the bound).
  bool keep(int fd, std::string_view line);

  GatheredLines* outer_;
  int fd_ = -1;
  std::string bytes_;
};

}  // namespace vantro::logger
