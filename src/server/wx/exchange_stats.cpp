/*
 * Keeps two process-wide atomic counters: a guard object's lifetime moves the first, and its
 * failed() call the second.
 */
#include "server/wx/exchange_stats.hpp"

#include <atomic>

namespace vantro::server::wx {

namespace {

std::atomic<std::uint64_t> in_flight = 0;
std::atomic<std::uint64_t> failures = 0;

}  // namespace

// The two loads are separate, so the pair is not one consistent snapshot.
ExchangeStats exchange_stats() {
  return {.in_flight = in_flight.load(), .failed = failures.load()};
}

ExchangeCounted::ExchangeCounted() {
  in_flight.fetch_add(1, std::memory_order_relaxed);
}

ExchangeCounted::~ExchangeCounted() {
  in_flight.fetch_sub(1, std::memory_order_relaxed);
}

void ExchangeCounted::failed() const {
  failures.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace vantro::server::wx
