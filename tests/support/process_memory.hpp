// The resident memory of a process, read and watched from outside it.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <string>
#include <thread>

namespace vantro::testing {

// The resident memory of process `pid`, in bytes.
inline std::size_t rss_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

// Samples a process's resident memory every 10 ms while it lives, keeping the highest.
class PeakRss {
 public:
  explicit PeakRss(pid_t pid)
      : pid_(pid), peak_(rss_of(pid)), sampler_([this] {
          while (!done_) {
            peak_ = std::max<std::size_t>(peak_, rss_of(pid_));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        }) {}
  ~PeakRss() { stop(); }

  std::size_t stop() {
    done_ = true;
    if (sampler_.joinable()) sampler_.join();
    return peak_;
  }

 private:
  pid_t pid_;
  std::atomic<std::size_t> peak_;
  std::atomic<bool> done_ = false;
  std::thread sampler_;
};

}  // namespace vantro::testing
