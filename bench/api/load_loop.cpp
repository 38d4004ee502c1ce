/*
 * Measures a request function under load from several threads. run_load starts the drivers, sleeps
 * for the duration, raises a shared stop flag and joins them; each driver records into its own
 * tally, so the hot path takes no lock. Only after the join are the tallies merged into one set of
 * figures.
 */
#include "load_loop.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace vantro::bench {

namespace {

using Clock = std::chrono::steady_clock;

// Room for the latencies of one thread, so that recording one rarely allocates.
constexpr std::size_t kLatenciesReserved = 1 << 16;

// Failed requests leave a latency here too, so the number of latencies is the number of requests.
struct ThreadTally {
  std::vector<std::chrono::nanoseconds> latencies;
  std::uint64_t failures = 0;
};

void drive(unsigned thread, const Request& request, const std::atomic<bool>& stop,
           ThreadTally& tally) {
  tally.latencies.reserve(kLatenciesReserved);
  // Relaxed order is enough: the flag publishes no other data, and the tallies are read after the
  // join.
  for (std::uint64_t sequence = 0; !stop.load(std::memory_order_relaxed); ++sequence) {
    const auto begin = Clock::now();
    if (!request(thread, sequence)) ++tally.failures;
    tally.latencies.push_back(Clock::now() - begin);
  }
}

// The latency below which `share` of the requests were answered.
std::chrono::nanoseconds percentile(std::vector<std::chrono::nanoseconds>& latencies,
                                    double share) {
  if (latencies.empty()) return {};
  // Rounds down: for 10 latencies, 0.50 gives 4.5 and so rank 4, 0.99 gives 8.91 and so rank 8.
  const auto rank = static_cast<std::size_t>(share * static_cast<double>(latencies.size() - 1));
  std::nth_element(latencies.begin(), latencies.begin() + static_cast<std::ptrdiff_t>(rank),
                   latencies.end());
  return latencies[rank];
}

LoadFigures figures_of(std::vector<ThreadTally>& tallies, Clock::duration elapsed) {
  LoadFigures figures;
  std::vector<std::chrono::nanoseconds> latencies;
  for (ThreadTally& tally : tallies) {
    figures.failures += tally.failures;
    latencies.insert(latencies.end(), tally.latencies.begin(), tally.latencies.end());
  }
  figures.requests = latencies.size();
  figures.requests_per_second =
      static_cast<double>(figures.requests) / std::chrono::duration<double>(elapsed).count();
  figures.p50 = percentile(latencies, 0.50);
  figures.p99 = percentile(latencies, 0.99);
  return figures;
}

}  // namespace

LoadFigures run_load(unsigned threads, std::chrono::milliseconds duration, const Request& request) {
  std::atomic<bool> stop{false};
  // Sized before the first thread starts and not resized afterwards, since the drivers hold
  // references to its elements.
  std::vector<ThreadTally> tallies(threads);
  std::vector<std::jthread> drivers;
  const auto begin = Clock::now();
  for (unsigned thread = 0; thread < threads; ++thread) {
    drivers.emplace_back(drive, thread, std::cref(request), std::cref(stop),
                         std::ref(tallies[thread]));
  }
  std::this_thread::sleep_for(duration);
  stop = true;
  drivers.clear();  // joins
  // The clock is read after the join, so the rate also covers the time the last requests took to
  // finish.
  return figures_of(tallies, Clock::now() - begin);
}

}  // namespace vantro::bench
