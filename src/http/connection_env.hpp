// What every connection of a server shares; it outlives them all.
#pragma once

#include <boost/asio/thread_pool.hpp>

#include "http/body_budget.hpp"
#include "http/engine.hpp"
#include "http/limits.hpp"
#include "http/live_connections.hpp"
#include "http/worker_pool.hpp"

namespace vantro::http::detail {

struct ConnectionEnv {
  const Engine& engine;
  // The handlers' threads, unless a step chose a pool of its own; each pool limits its queue.
  WorkerPool& workers;
  Timeouts timeouts;
  LiveConnections& live;
  // What the bodies of all connections may hold together.
  BodyBudget& body_budget;
  // Where spill files are written: each file on a strand of its own.
  boost::asio::thread_pool& spill_writers;
};

}  // namespace vantro::http::detail
