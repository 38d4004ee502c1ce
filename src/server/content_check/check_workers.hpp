// The threads that run the routes which publish text while the content check is on.
//
// Such a route waits on the platform, kCallTimeLimit per call at most, several calls for a
// long text. On the server's workers a slow or silent platform would hold them all and stall
// every other route; so, like the login, these routes run on a pool of their own, whose
// thread count (kMaxChecksInFlight) is also the bound on checks in flight, with a queue of
// their own. A request that waited past kCallTimeLimit for a thread fails its check at once
// without calling (route_check.hpp), so a backlog behind a silent platform drains quickly.
#pragma once

#include "http/context.hpp"
#include "http/worker_pool.hpp"

namespace vantro::server::contentcheck {

// Made on first use; the server stops it with its own workers (ServerOptions::handler_pools),
// and it is never destroyed, since after a stop that cut connections off a check may still
// be running while the process ends.
http::WorkerPool& check_workers();

// A step that sends the route's handler to the check workers.
http::HandlerFunc RunOnCheckWorkers();

}  // namespace vantro::server::contentcheck
