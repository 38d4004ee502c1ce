#include "http/plain_log.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include "common/time.hpp"

namespace vantro::http {

void plain_log(std::string_view message) {
  const LocalFields t = to_local(now());
  std::string line = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} {}", t.year, t.month, t.day,
                                 t.hour, t.minute, t.second, message);
  if (!line.ends_with('\n')) line.push_back('\n');
  // One write, so that lines of concurrent connections stay whole.
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace vantro::http
