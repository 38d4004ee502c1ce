/*
 * Provides one worker pool for the whole process and a route step that selects it for the
 * request's handler. The pool is a function-local static, so concurrent first callers share a
 * single instance.
 */
#include "server/content_check/check_workers.hpp"

#include "http/limits.hpp"
#include "server/content_check/limits.hpp"

namespace vantro::server::contentcheck {

http::WorkerPool& check_workers() {
  static auto* const workers =
      new http::WorkerPool(http::WorkerPoolLimits{.steady_threads = kSteadyCheckWorkers,
                                                  .max_threads = kMaxChecksInFlight,
                                                  .grow_after = http::kWorkerWaitBeforeGrowth,
                                                  .retire_after = http::kSpareWorkerLifetime,
                                                  .max_queued = kMaxQueuedChecks});
  return *workers;
}

http::HandlerFunc RunOnCheckWorkers() {
  return [](http::Context& c) {
    // The pool has to be chosen before next() moves on to the steps that follow.
    c.run_handler_on(check_workers());
    c.next();
  };
}

}  // namespace vantro::server::contentcheck
