// Counters and histograms that request paths update without a lock: each is a set of relaxed
// atomics, read only when the figures are written out.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vantro::metrics {

class Counter {
 public:
  void add(std::uint64_t n = 1) { value_.fetch_add(n, std::memory_order_relaxed); }
  std::uint64_t value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> value_ = 0;
};

// Upper bounds of the latency buckets, in seconds: from a cached read to the longest waits
// the service allows (a statement's 30 s limit lands in +Inf).
inline constexpr std::array<double, 14> kLatencyBuckets = {
    0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

// Durations counted into kLatencyBuckets; the counts are kept per bucket and added up when
// written, so an observation touches one bucket, the sum and the count.
class LatencyHistogram {
 public:
  void observe(std::chrono::nanoseconds duration);

  struct Snapshot {
    // Cumulative: cumulative[i] counts observations up to kLatencyBuckets[i].
    std::array<std::uint64_t, kLatencyBuckets.size()> cumulative{};
    std::uint64_t count = 0;
    double sum_seconds = 0;
  };
  Snapshot snapshot() const;

 private:
  std::array<Counter, kLatencyBuckets.size() + 1> buckets_;  // the last: above every bound
  Counter sum_nanoseconds_;
};

}  // namespace vantro::metrics
