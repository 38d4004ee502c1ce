// The threads that run logins. A login waits on the code-to-session endpoint for up to its
// time limit; on threads of their own, a slow endpoint holds none of the workers that the
// other routes need.
#pragma once

#include <cstddef>
#include <cstdint>

#include "http/context.hpp"
#include "http/worker_pool.hpp"

namespace vantro::server::wx {

// A login's body is a short JSON object; past this it reads as too large.
inline constexpr std::uint64_t kMaxLoginBody = 64 * 1024;
// Logins waiting for a thread, in a queue of their own: past it a login is answered 503 at
// once, and logins stuck behind a slow endpoint never fill the other routes' queue. At the
// endpoint's usual pace the last of them still starts its exchange within the time limit.
inline constexpr std::size_t kMaxQueuedLogins = 256;

// Up to one thread per exchange that may run at once (kMaxWxExchanges). Made on first use;
// the server stops it with its own workers (ServerOptions::handler_pools), and it is never
// destroyed, since after a stop that cut connections off a login may still be running while
// the process ends.
http::WorkerPool& exchange_workers();

// A step that sends the route's handler to the exchange workers, with a login's body limit.
http::HandlerFunc RunOnExchangeWorkers();

}  // namespace vantro::server::wx
