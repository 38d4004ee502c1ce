// A closed-loop load: a fixed number of threads, each sending its next request as soon as the
// last one is answered, for a fixed time; what wrk does over HTTP, done with function calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace vantro::bench {

struct LoadFigures {
  std::uint64_t requests = 0;
  std::uint64_t failures = 0;
  double requests_per_second = 0;
  std::chrono::nanoseconds p50{0};
  std::chrono::nanoseconds p99{0};
};

// One request: `thread` is the caller's index, `sequence` counts that thread's requests.
// Answers false when the request failed.
using Request = std::function<bool(unsigned thread, std::uint64_t sequence)>;

// Runs `request` from `threads` threads until `duration` has passed; every request that was
// started is finished and counted.
LoadFigures run_load(unsigned threads, std::chrono::milliseconds duration, const Request& request);

}  // namespace vantro::bench
