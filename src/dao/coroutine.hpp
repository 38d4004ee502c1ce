// Statements run inside a coroutine of the I/O threads wait for the database by suspending the
// coroutine (common/coroutine.hpp), so the thread serves other connections meanwhile.
// Elsewhere (workers, start-up, tests) they block their thread as before.
#pragma once

#include <atomic>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <cstdint>
#include <optional>

#include "common/coroutine.hpp"

namespace vantro::dao {

// A socket of the client library watched by the I/O threads' event loop. It holds a duplicate
// of the descriptor, so a socket the library closes early is never confused with a new one
// that gets the same number.
class SocketWatch {
 public:
  explicit SocketWatch(int fd);
  ~SocketWatch();
  SocketWatch(const SocketWatch&) = delete;
  SocketWatch& operator=(const SocketWatch&) = delete;
  // The client library's descriptor this watch was made for.
  int watched() const { return watched_; }

  // Waits inside the current coroutine until the socket is ready as `mysql_wait` asks
  // (MYSQL_WAIT_READ / _WRITE / _EXCEPT bits); returns the bits to continue with.
  int wait(int mysql_wait);

  // The event loop the socket stays registered on between calls, or nullptr. Registering a
  // socket and taking it off again cost two system calls per statement, so it moves only
  // when a coroutine of another loop uses it, and the pool hands a coroutine a connection of
  // its own loop first. A loop that shuts down (the server stops; the pool may outlive it)
  // takes its sockets off first.
  const void* loop() const { return loop_.load(std::memory_order_acquire); }
  void leave_loop();

  // A call waiting inside a coroutine has no blocking read that times out: while armed, a
  // watchdog thread shuts the socket down once `deadline` passes, which ends the wait and
  // fails the call. disarm() is false when that happened; the connection is then unusable.
  void arm(std::chrono::steady_clock::time_point deadline);
  bool disarm();

 private:
  friend class Watchdog;
  static constexpr std::int64_t kUnarmed = 0;
  static constexpr std::int64_t kExpired = -1;
  // Shuts the socket down if the armed deadline has passed by `now`.
  void expire_by(std::int64_t now);

  friend class LoopWatches;
  // Registers the socket on the loop of `executor`, taking it off the one it was on.
  void move_to_loop(const boost::asio::any_io_executor& executor);
  // Under the registrations' lock: takes the socket off its loop, and (release_locked, for
  // a loop shutting down) lets go of the registration without telling the loop.
  void leave_loop_locked();
  void release_locked();

  int watched_;
  int duplicate_;
  std::atomic<std::int64_t> deadline_{kUnarmed};  // steady-clock nanoseconds
  // Set and cleared under the registrations' lock; read without it only by the coroutine
  // that holds the connection, on the loop it names, which cannot shut down meanwhile.
  std::atomic<const void*> loop_{nullptr};
  std::optional<boost::asio::posix::stream_descriptor> descriptor_;
};

// The event loop the current coroutine runs on, or nullptr outside a coroutine.
const void* current_loop();

}  // namespace vantro::dao
