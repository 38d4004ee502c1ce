// The threads that run logins. A login waits on the code-to-session endpoint for up to its
// time limit; on threads of their own, a slow endpoint holds none of the workers that the
// other routes need.
#pragma once

#include <boost/asio/thread_pool.hpp>

#include "http/context.hpp"

namespace vantro::server::wx {

// One thread per exchange that may run at once (kMaxWxExchanges). Made on first use and never
// destroyed, since a login may still be running while the process ends.
boost::asio::thread_pool& exchange_workers();

// A step that sends the route's handler to the exchange workers.
http::HandlerFunc RunOnExchangeWorkers();

}  // namespace vantro::server::wx
