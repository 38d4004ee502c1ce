// The threads that run logins. A login waits on the code-to-session endpoint for up to its
// time limit; on threads of their own, a slow endpoint holds none of the workers that the
// other routes need.
#pragma once

#include "http/context.hpp"
#include "http/worker_pool.hpp"

namespace vantro::server::wx {

// Up to one thread per exchange that may run at once (kMaxWxExchanges). Made on first use;
// the server stops it with its own workers (ServerOptions::handler_pools), and it is never
// destroyed, since after a stop that cut connections off a login may still be running while
// the process ends.
http::WorkerPool& exchange_workers();

// A step that sends the route's handler to the exchange workers.
http::HandlerFunc RunOnExchangeWorkers();

}  // namespace vantro::server::wx
