// The life of a client connection, apart from the requests it serves: it counts among the
// live connections (so that a graceful stop waits for it), keeps one deadline at a time,
// lingers after an answer that leaves a body unread, and ends once.
#pragma once

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <cstdint>
#include <vector>

#include "http/connection_env.hpp"
#include "http/context.hpp"

namespace vantro::http::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;

// `Derived` is the final connection class. It provides stream(), close() (which ends in
// finish()), shared_from_this() and between_requests().
template <class Derived>
class ConnectionLife {
 public:
  ConnectionLife(const ConnectionEnv& env, const asio::any_io_executor& loop, Peer peer)
      : env_(env), peer_(std::move(peer)), watchdog_(loop), retry_timer_(loop) {}
  ~ConnectionLife() {
    if (live_id_ != 0) env_.live.remove(live_id_);
  }
  ConnectionLife(const ConnectionLife&) = delete;
  ConnectionLife& operator=(const ConnectionLife&) = delete;

 protected:
  const ConnectionEnv& env() const { return env_; }
  const Peer& peer() const { return peer_; }
  beast::tcp_stream& tcp() { return beast::get_lowest_layer(derived().stream()); }

  // Counts the connection among the live ones, so that a graceful stop waits for it.
  void enter_live_set() {
    live_id_ = env_.live.add([weak = derived().weak_from_this(), executor = tcp().get_executor()] {
      asio::post(executor, [weak] {
        if (auto self = weak.lock()) self->close_if_idle();
      });
    });
  }

  // Timeouts. One timer per connection wakes only when the deadline it was armed for
  // passes, so moving the deadline later (every request does) costs no timer operation.
  void set_deadline(std::chrono::steady_clock::duration timeout) {
    set_deadline_at(std::chrono::steady_clock::now() + timeout);
  }
  void set_deadline_at(std::chrono::steady_clock::time_point deadline) {
    deadline_ = deadline;
    if (!watchdog_armed_ || deadline_ < watchdog_.expiry()) arm_watchdog();
  }
  void clear_deadline() { deadline_ = std::chrono::steady_clock::time_point::max(); }

  // For the short waits of the request being served (room for its body); finish() cancels it.
  asio::steady_timer& retry_timer() { return retry_timer_; }

  // Stops sending and reads what the client still sends, for a short while, so that it
  // reads the answer instead of a connection reset.
  void linger() {
    beast::error_code ignored;
    tcp().socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    set_deadline(env_.timeouts.linger);
    drain();
  }

  // The end of the connection: nothing may keep the connection alive after it.
  void finish() {
    finished_ = true;
    watchdog_.cancel();
    retry_timer_.cancel();
    tcp().close();
  }

 private:
  Derived& derived() { return static_cast<Derived&>(*this); }

  void drain() {
    drain_buffer_.resize(64 * 1024);
    tcp().async_read_some(asio::buffer(drain_buffer_),
                          [self = derived().shared_from_this()](beast::error_code ec, std::size_t) {
                            if (ec) return self->finish();
                            self->drain();
                          });
  }

  // A connection between requests, with nothing of the next one received, ends at a
  // graceful stop; one that is serving a request finishes it first.
  void close_if_idle() {
    if (finished_ || !derived().between_requests()) return;
    beast::error_code ignored;
    tcp().socket().close(ignored);
  }

  void arm_watchdog() {
    watchdog_armed_ = true;
    watchdog_.expires_at(deadline_);  // a wait armed earlier ends as aborted
    watchdog_.async_wait(
        [self = derived().shared_from_this()](beast::error_code ec) { self->on_watchdog(ec); });
  }

  void on_watchdog(beast::error_code ec) {
    if (ec || finished_) return;
    if (std::chrono::steady_clock::now() < deadline_) return arm_watchdog();
    // Pending reads and writes end with an error and close the connection.
    tcp().socket().close(ec);
  }

  const ConnectionEnv& env_;
  Peer peer_;
  asio::steady_timer watchdog_;
  asio::steady_timer retry_timer_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  bool watchdog_armed_ = false;
  bool finished_ = false;
  std::uint64_t live_id_ = 0;
  std::vector<char> drain_buffer_;
};

}  // namespace vantro::http::detail
