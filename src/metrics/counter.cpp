/*
 * Sorts each duration into the first bucket whose upper bound holds it, and adds the buckets up
 * only when a snapshot is taken.
 */
#include "metrics/counter.hpp"

#include <algorithm>

namespace vantro::metrics {

void LatencyHistogram::observe(std::chrono::nanoseconds duration) {
  const double seconds = std::chrono::duration<double>(duration).count();
  // First bound not below the value: 0.001 s lands in bucket 1, and 12 s in the last, index 14.
  const auto bound = std::lower_bound(kLatencyBuckets.begin(), kLatencyBuckets.end(), seconds);
  buckets_[static_cast<std::size_t>(bound - kLatencyBuckets.begin())].add();
  // A negative duration would wrap to a huge unsigned number.
  sum_nanoseconds_.add(static_cast<std::uint64_t>(std::max<std::int64_t>(0, duration.count())));
}

LatencyHistogram::Snapshot LatencyHistogram::snapshot() const {
  Snapshot s;
  std::uint64_t running = 0;
  for (std::size_t i = 0; i < kLatencyBuckets.size(); ++i) {
    running += buckets_[i].value();
    s.cumulative[i] = running;
  }
  s.count = running + buckets_.back().value();
  s.sum_seconds = static_cast<double>(sum_nanoseconds_.value()) / 1e9;
  return s;
}

}  // namespace vantro::metrics
