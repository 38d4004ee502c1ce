// Which coroutine of the I/O threads, if any, the calling thread runs: code below the HTTP
// layer (the database calls) waits by suspending it instead of blocking the thread.
#pragma once

#include <boost/asio/spawn.hpp>

namespace vantro {

// Marks the calling thread as running `yield`'s coroutine for the scope's lifetime.
class InCoroutine {
 public:
  explicit InCoroutine(const boost::asio::yield_context& yield);
  ~InCoroutine();
  InCoroutine(const InCoroutine&) = delete;
  InCoroutine& operator=(const InCoroutine&) = delete;

 private:
  const boost::asio::yield_context* outer_;
};

// The coroutine the calling thread runs, or nullptr where a statement may block.
const boost::asio::yield_context* current_coroutine();

// Makes `yield` (or none) the calling thread's coroutine and returns the one before: a
// coroutine that suspends takes its mark along.
const boost::asio::yield_context* exchange_current_coroutine(const boost::asio::yield_context* yield);

}  // namespace vantro
