/*
 * Builds the login thread pool and the route step that hands a request over to it.
 */
#include "server/wx/exchange_workers.hpp"

#include "http/limits.hpp"
#include "server/wx/exchange_handles.hpp"

namespace vantro::server::wx {

namespace {

// Threads kept while logins move; more start while logins wait on a slow endpoint.
constexpr std::size_t kSteadyExchangeWorkers = 4;

}  // namespace

http::WorkerPool& exchange_workers() {
  // The thread ceiling equals the handle pool's size, so no more logins run here than there are
  // handles.
  static auto* const workers = new http::WorkerPool(
      http::WorkerPoolLimits{.steady_threads = kSteadyExchangeWorkers,
                             .max_threads = kMaxWxExchanges,
                             .grow_after = http::kWorkerWaitBeforeGrowth,
                             .retire_after = http::kSpareWorkerLifetime,
                             .max_queued = kMaxQueuedLogins});
  return *workers;
}

http::HandlerFunc RunOnExchangeWorkers() {
  return [](http::Context& c) {
    // Pool and body limit are set before next(), so both are in place for the rest of the chain.
    c.run_handler_on(exchange_workers());
    c.limit_body_to(kMaxLoginBody);
    c.next();
  };
}

}  // namespace vantro::server::wx
