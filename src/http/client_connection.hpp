// One HTTP/1.1 connection from a client, plain or over TLS: it reads a request, answers it,
// and goes on with the next one while the connection is kept alive. All I/O of a connection
// runs on the one thread of its event loop. A request passes these stages, each in a file of
// its own:
//   request_header.hpp      waits for the request and reads its header;
//   dispatch_and_reply.hpp  runs the route's steps, on the I/O thread;
//   body_intake.hpp         reads the body of a request that reached its handler;
//   dispatch_and_reply.hpp  runs the handler on a worker, writes the answer, goes on.
// connection_life.hpp holds what outlasts the requests: deadlines, linger, the end.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "http/connection_env.hpp"
#include "http/connection_life.hpp"
#include "http/header_read_buffer.hpp"
#include "http/request_in_flight.hpp"

namespace vantro::http::detail {

template <class Derived>
class ClientConnection : public ConnectionLife<Derived> {
 public:
  ClientConnection(const ConnectionEnv& env, const asio::any_io_executor& loop, Peer peer,
                   beast::flat_buffer buffer)
      : ConnectionLife<Derived>(env, loop, std::move(peer)), buffer_(std::move(buffer)) {}

 protected:
  // Serves requests until the connection ends; the stream must be ready for them.
  void read_header();

  beast::flat_buffer buffer_;

  using Life = ConnectionLife<Derived>;
  using Life::clear_deadline;
  using Life::env;
  using Life::linger;
  using Life::peer;
  using Life::retry_timer;
  using Life::set_deadline;
  using Life::set_deadline_at;
  using Life::tcp;

 private:
  friend class ConnectionLife<Derived>;

  // How the body of a request that reached its handler arrived.
  enum class Body { read, too_large };

  Derived& derived() { return static_cast<Derived&>(*this); }
  RequestInFlight& request() { return *request_; }

  // request_header.hpp
  void await_next_request();
  void read_header_now();
  void on_header(beast::error_code ec);
  void refuse(std::string_view answer, unsigned status);
  bool between_requests() const;

  // dispatch_and_reply.hpp: the steps, and the answers given before the body is read.
  void run_steps();
  void answer_unframed();
  void answer_before_body();

  // body_intake.hpp
  void read_handler_body();
  std::uint64_t handler_body_limit(const Context& context, bool multipart,
                                   bool identified) const;
  bool make_body_room();
  template <class Next>
  void when_body_has_room(Next next);
  template <class Next>
  void try_body_room(std::chrono::steady_clock::time_point give_up_at, bool waited, Next next);
  void answer_no_room();
  void send_continue();
  void read_body();
  void start_body_window();
  void read_body_some();
  void on_body_bytes(beast::error_code ec, std::size_t n);
  template <class Next>
  void after_spill_backlog(std::uint64_t backlog, Next next);
  void body_read();

  // dispatch_and_reply.hpp: the handler on a worker, and the answer.
  void dispatch(Body body);
  void run_in_coroutine();
  void answer_unavailable(RequestBody content);
  template <class Fn>
  void guarded(Fn&& fn);
  void finish_response();
  void count_answer();
  void write_response();
  void start_write_window();
  void write_some();
  void on_written_bytes(beast::error_code ec, std::size_t n);
  void on_write(beast::error_code ec);
  void drain_small_body();
  void drain_some();
  void on_drained_bytes(beast::error_code ec, std::size_t n);

  HeaderReadBuffer header_buffer_{buffer_};
  std::size_t served_ = 0;
  bool awaiting_header_ = false;
  std::optional<RequestInFlight> request_;
};

class PlainConnection : public ClientConnection<PlainConnection>,
                        public std::enable_shared_from_this<PlainConnection> {
 public:
  PlainConnection(const ConnectionEnv& env, beast::tcp_stream stream, Peer peer,
                  beast::flat_buffer buffer = {})
      : ClientConnection(env, stream.get_executor(), std::move(peer), std::move(buffer)),
        stream_(std::move(stream)) {}

  void run() {
    enter_live_set();
    read_header();
  }
  beast::tcp_stream& stream() { return stream_; }
  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    finish();
  }

 private:
  beast::tcp_stream stream_;
};

class TlsConnection : public ClientConnection<TlsConnection>,
                      public std::enable_shared_from_this<TlsConnection> {
 public:
  TlsConnection(const ConnectionEnv& env, beast::tcp_stream stream, asio::ssl::context& tls,
                Peer peer, beast::flat_buffer buffer)
      : ClientConnection(env, stream.get_executor(), std::move(peer), std::move(buffer)),
        stream_(std::move(stream), tls) {}

  // The bytes already read while telling TLS from plain HTTP are the start of the handshake.
  void run() {
    enter_live_set();
    set_deadline(env().timeouts.tls_handshake);
    // The default for `used` only satisfies the buffered overload's over-strict constraint
    // in this Beast version; the handler is always called with both values.
    stream_.async_handshake(
        asio::ssl::stream_base::server, buffer_.data(),
        [self = shared_from_this()](beast::error_code ec, std::size_t used = 0) {
          self->on_handshake(ec, used);
        });
  }
  beast::ssl_stream<beast::tcp_stream>& stream() { return stream_; }
  // Sends the TLS close notification (waiting a moment for the client's), then closes.
  void close() {
    set_deadline(env().timeouts.linger);
    stream_.async_shutdown([self = shared_from_this()](beast::error_code) { self->finish(); });
  }

 private:
  void on_handshake(beast::error_code ec, std::size_t used);

  beast::ssl_stream<beast::tcp_stream> stream_;
};

}  // namespace vantro::http::detail

#include "http/body_intake.hpp"
#include "http/dispatch_and_reply.hpp"
#include "http/request_header.hpp"
