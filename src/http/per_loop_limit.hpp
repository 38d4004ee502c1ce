// A cap on how many handlers of a route run at once on each I/O thread. Handlers on the
// workers are bounded by the threads; handlers in coroutines only by the connections, so every
// connection's statements could be in the database at once, and past some number of them the
// database spends more on each than the concurrency gains. Each loop keeps its own count, on
// its one thread: taking a place and giving it back never takes a lock or wakes a thread.
#pragma once

#include <boost/asio/spawn.hpp>
#include <cstddef>

namespace vantro::http {

class PerLoopLimit {
 public:
  explicit PerLoopLimit(std::size_t per_loop) : per_loop_(per_loop) {}
  PerLoopLimit(const PerLoopLimit&) = delete;
  PerLoopLimit& operator=(const PerLoopLimit&) = delete;

  struct LoopCount;

  // A place held for a handler's run. It must be given back on the loop it was taken on: a
  // coroutine that went on on a worker comes back to its loop first.
  class Place {
   public:
    Place() = default;
    explicit Place(LoopCount* count) : count_(count) {}
    Place(const Place&) = delete;  // returned as a prvalue only, so never copied or moved
    Place& operator=(const Place&) = delete;
    ~Place();

   private:
    LoopCount* count_ = nullptr;
  };

  // Inside a coroutine on its loop: waits, first in, first out and holding no thread, until
  // `limit` has a free place on this loop. A null limit gives an empty place at once. The
  // wait has no deadline of its own: the places are held by handlers whose statements each
  // end within their own limits.
  static Place enter(PerLoopLimit* limit, const boost::asio::yield_context& yield);

 private:
  std::size_t per_loop_;
};

}  // namespace vantro::http
