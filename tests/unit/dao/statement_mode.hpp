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

// Runs `body` on the calling thread: directly, or in a coroutine of an event loop that the
// calling thread runs until the body ends.
template <class Body>
void run_in_mode(StatementMode mode, Body&& body) {
  if (mode == StatementMode::blocking) return body();
  boost::asio::io_context loop;
  boost::asio::spawn(
      loop,
      [&](boost::asio::yield_context yield) {
        const InCoroutine marked(yield);
        body();
      },
      [](const std::exception_ptr& failure) {
        if (failure) std::rethrow_exception(failure);
      });
  loop.run();
}

}  // namespace vantro::testing
