/*
 * Gathers CPU time, memory, descriptor counts and start time from /proc and the C library, and
 * writes each as its own metric family. write_process_metrics reads /proc/self/stat once for
 * several figures, then converts the kernel's ticks and pages to seconds and bytes. A /proc reader
 * that cannot open its source returns zeros instead of failing, so the other figures are still
 * written.
 */
#include "metrics/process.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace vantro::metrics {

namespace {

// The fields of /proc/self/stat that the figures need.
struct ProcessStat {
  std::uint64_t user_ticks = 0;
  std::uint64_t system_ticks = 0;
  std::uint64_t start_ticks = 0;  // after boot
  std::uint64_t virtual_bytes = 0;
  std::uint64_t resident_pages = 0;
};

// The command name in field 2 may hold spaces and parentheses: fields are counted from
// the last ')'.
ProcessStat read_process_stat() {
  std::ifstream file("/proc/self/stat");
  const std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ProcessStat stat;
  const std::size_t end_of_name = line.rfind(')');
  // No ')' also covers a file that could not be read: the figures all stay 0.
  if (end_of_name == std::string::npos) return stat;
  // Skips the ')' and the space after it, so that the first word read is field 3.
  std::istringstream fields(line.substr(end_of_name + 2));
  std::string field;
  // Field 3 (state) is the first after the name.
  for (int number = 3; fields >> field && number <= 24; ++number) {
    if (number == 14) stat.user_ticks = std::stoull(field);
    if (number == 15) stat.system_ticks = std::stoull(field);
    if (number == 22) stat.start_ticks = std::stoull(field);
    if (number == 23) stat.virtual_bytes = std::stoull(field);
    if (number == 24) stat.resident_pages = std::stoull(field);
  }
  return stat;
}

// Seconds since the epoch at which the machine booted ("btime" of /proc/stat).
std::uint64_t boot_time() {
  std::ifstream file("/proc/stat");
  std::string key;
  // Reads the first word of each line; the rest of a line is dropped below unless the word is
  // btime.
  while (file >> key) {
    if (key == "btime") {
      std::uint64_t seconds = 0;
      file >> seconds;
      return seconds;
    }
    file.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return 0;
}

std::uint64_t open_descriptors() {
  std::error_code ec;
  std::uint64_t count = 0;
  // Both the opening and each step report through ec, so a failure ends the count instead of
  // throwing.
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++count;
  }
  return count > 0 ? count - 1 : 0;  // less the descriptor that lists them
}

}  // namespace

void write_process_metrics(TextFormat& out) {
  const ProcessStat stat = read_process_stat();
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
  out.family("process_cpu_seconds_total", "counter",
             "Total user and system CPU time spent in seconds.");
  // 150 user and 50 system ticks at 100 ticks a second give 2 seconds.
  out.sample("process_cpu_seconds_total", {},
             static_cast<double>(stat.user_ticks + stat.system_ticks) / ticks);
  out.gauge("process_resident_memory_bytes", "Resident memory size in bytes.",
            static_cast<double>(stat.resident_pages) * page);
  out.gauge("process_virtual_memory_bytes", "Virtual memory size in bytes.",
            static_cast<double>(stat.virtual_bytes));
  out.gauge("process_open_fds", "Number of open file descriptors.",
            static_cast<double>(open_descriptors()));
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  out.gauge("process_max_fds", "Maximum number of open file descriptors.",
            static_cast<double>(limit.rlim_cur));
  // start_ticks counts from boot, so the boot time is added: btime 1000 and 250 ticks at 100 a
  // second give 1002.5.
  out.gauge("process_start_time_seconds",
            "Start time of the process since unix epoch in seconds.",
            static_cast<double>(boot_time()) + static_cast<double>(stat.start_ticks) / ticks);
}

}  // namespace vantro::metrics
