// The two ways statements run: blocking their thread, or inside a coroutine of an event loop
// where they wait by suspending it. Tests that hold for both run their body in each.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/spawn.hpp>
#include <exception>
#include <string>

#include "common/coroutine.hpp"

namespace vantro::testing {

enum class StatementMode { blocking, coroutine };

inline std::string mode_name(StatementMode mode) {
  return mode == StatementMode::blocking ? "Blocking" : "InCoroutine";
}

// Runs `body` in `count` coroutines of `loop`, on the calling thread, until they end; the
// loop lives on for more.
template <class Body>
void run_on(boost::asio::io_context& loop, Body&& body, int count = 1) {
  for (int i = 0; i < count; ++i) {
    boost::asio::spawn(
        loop,
        [&](boost::asio::yield_context yield) {
          const InCoroutine marked(yield);
          body();
        },
        [](const std::exception_ptr& failure) {
          if (failure) std::rethrow_exception(failure);
        });
  }
  loop.restart();
  loop.run();
}

// Runs `body` on the calling thread: directly, or in a coroutine of an event loop of its own.
template <class Body>
void run_in_mode(StatementMode mode, Body&& body) {
  if (mode == StatementMode::blocking) return body();
  boost::asio::io_context loop;
  run_on(loop, body);
}

}  // namespace vantro::testing
