// What every connection of a server shares; it outlives them all.
#pragma once

#include <atomic>
#include <boost/asio/thread_pool.hpp>
#include <cstddef>

#include "http/body_budget.hpp"
#include "http/engine.hpp"
#include "http/limits.hpp"
#include "http/live_connections.hpp"
#include "http/worker_pool.hpp"

namespace vantro::http::detail {

struct ConnectionEnv {
  const Engine& engine;
  WorkerPool& workers;
  Timeouts timeouts;
  LiveConnections& live;
  // Requests handed to the workers and not yet started, and how many may wait.
  std::atomic<std::size_t>& queued_requests;
  std::size_t max_queued_requests;
  // What the bodies of all connections may hold together.
  BodyBudget& body_budget;
  // Where spill files are written: each file on a strand of its own.
  boost::asio::thread_pool& spill_writers;
};

}  // namespace vantro::http::detail
