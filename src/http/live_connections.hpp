// The connections a server has open, so that a graceful stop can close the idle ones at
// once and wait for the others to finish the request they are serving.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace vantro::http {

class LiveConnections {
 public:
  // `close_if_idle` may be called from any thread; it must hand the work to the
  // connection's own event loop.
  std::uint64_t add(std::function<void()> close_if_idle);
  void remove(std::uint64_t id);
  std::size_t size() const;

  // From now on every connection closes after its current answer; the idle ones are told
  // to close now.
  void drain();
  bool draining() const { return draining_.load(std::memory_order_relaxed); }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, std::function<void()>> closers_;
  std::uint64_t next_id_ = 0;
  std::atomic<bool> draining_{false};
};

}  // namespace vantro::http
