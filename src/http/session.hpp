// One HTTP/1.1 connection, plain or over TLS: reads a request, lets a worker run the engine
// on it, writes the answer, and goes on with the next request while the connection is kept
// alive. All I/O of a connection runs on its strand.
#pragma once

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <memory>
#include <optional>

#include "http/body_budget.hpp"
#include "http/context.hpp"
#include "http/engine.hpp"
#include "http/framing.hpp"
#include "http/header_read_buffer.hpp"
#include "http/http_date.hpp"
#include "http/limits.hpp"
#include "http/live_connections.hpp"
#include "http/request_target.hpp"
#include "http/worker_pool.hpp"

namespace vantro::http::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;

// What every connection of a server shares; it outlives them all.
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
  asio::thread_pool& spill_writers;
};

// Answers for requests that never reach the engine.
inline constexpr std::string_view kBadRequestAnswer =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Connection: close\r\n\r\n400 Bad Request";
inline constexpr std::string_view kHeaderTooLargeAnswer =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Connection: close\r\n\r\n431 Request Header Fields Too Large";

// A request the parser rejected (as opposed to a connection that ended or timed out).
inline bool is_malformed_request(const beast::error_code& ec) {
  const auto& http_errors = beast::http::make_error_code(beast::http::error::bad_target).category();
  return ec.category() == http_errors && ec != beast::http::error::end_of_stream &&
         ec != beast::http::error::partial_message;
}

template <class Derived>
class HttpSession {
 public:
  HttpSession(const ConnectionEnv& env, const asio::any_io_executor& strand, Peer peer,
              beast::flat_buffer buffer)
      : buffer_(std::move(buffer)),
        env_(env),
        peer_(std::move(peer)),
        watchdog_(strand),
        room_timer_(strand) {}
  ~HttpSession() {
    if (live_id_ != 0) env_.live.remove(live_id_);
  }

  // How the body of a request that reached its handler arrived.
  enum class Body { read, too_large };

 protected:
  // Counts the connection among the live ones, so that a graceful stop waits for it.
  void enter_live_set() {
    live_id_ = env_.live.add([weak = derived().weak_from_this(), executor = tcp().get_executor()] {
      asio::post(executor, [weak] {
        if (auto self = weak.lock()) self->close_if_idle();
      });
    });
  }

  void read_header() {
    if (env_.live.draining()) return derived().close();
    awaiting_header_ = true;
    if (served_ > 0 && buffer_.size() == 0) return await_next_request();
    read_header_now();
  }

  // A kept-alive connection may wait long for its next request, but the header limit
  // counts from the request's first byte.
  void await_next_request() {
    set_deadline(env_.timeouts.idle);
    derived().stream().async_read_some(
        buffer_.prepare(kFirstReadBytes),
        [self = derived().shared_from_this()](beast::error_code ec, std::size_t n) {
          if (ec) return self->derived().close();
          self->buffer_.commit(n);
          self->read_header_now();
        });
  }

  void read_header_now() {
    parser_.emplace();
    parser_->header_limit(kMaxHeaderBytes);
    parser_->body_limit(boost::none);  // decided per request once the header is known
    set_deadline(env_.timeouts.read_header);
    header_buffer_.start_header();
    beast::http::async_read_header(derived().stream(), header_buffer_, *parser_,
                                   [self = derived().shared_from_this()](
                                       beast::error_code ec, std::size_t) { self->on_header(ec); });
  }

  beast::tcp_stream& tcp() { return beast::get_lowest_layer(derived().stream()); }
  const Peer& peer() const { return peer_; }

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

  // The end of the connection: nothing may keep the session alive after it.
  void finish() {
    finished_ = true;
    watchdog_.cancel();
    room_timer_.cancel();
    tcp().close();
  }

  beast::flat_buffer buffer_;
  HeaderReadBuffer header_buffer_{buffer_};
  const ConnectionEnv& env_;

 private:
  Derived& derived() { return static_cast<Derived&>(*this); }

  void on_header(beast::error_code ec) {
    awaiting_header_ = false;
    if (ec == beast::http::error::header_limit) return refuse(kHeaderTooLargeAnswer);
    if (is_malformed_request(ec)) return refuse(kBadRequestAnswer);
    if (ec) return derived().close();
    auto target = parse_request_target(parser_->get().target());
    if (!target) return refuse(kBadRequestAnswer);
    const auto& header = parser_->get();
    keep_alive_ = header.keep_alive();
    head_only_ = header.method() == beast::http::verb::head;
    expects_continue_ = header[beast::http::field::expect] == "100-continue";
    clear_deadline();  // the steps and a worker may take their time; the client waits
    // The header alone: the body, if any, stays with the parser until the handler needs it.
    context_.emplace(Request(header.base()), peer_, std::move(target->path),
                     std::move(target->raw_query));
    if (header_buffer_.folded() || !has_sound_framing(header)) return answer_unframed();
    run_gate();
  }

  // Runs the steps before the handler on the I/O thread (they never block): a request they
  // answer (a 401, a redirect, a 404) is answered without reading its body or waiting for a
  // worker. A request that reaches its handler has its body read first.
  void run_gate() {
    auto route = env_.engine.find_route(*context_);
    if (route) context_->hold_handler();
    guarded([&] { env_.engine.serve_context(*context_, std::move(route)); });
    if (context_->handler_held()) return read_handler_body();
    answer_before_body();
  }

  // An unframed body cannot be skipped reliably: the answer closes the connection.
  void answer_unframed() {
    env_.engine.serve_bad_request(*context_);
    keep_alive_ = false;
    body_unread_ = true;
    parser_.reset();
    finish_response();
    write_response();
  }

  // The answer goes out with the body unread. A small body is read and dropped afterwards so
  // that the connection can serve its next request; a larger one, or one the client may
  // never send (it waits for 100 Continue), ends the connection after the answer.
  void answer_before_body() {
    if (!parser_->is_done()) {
      const auto declared = parser_->content_length();
      const bool small = !declared || *declared <= kMaxDrainedBody;
      if (small && !expects_continue_) {
        drain_body_ = true;
      } else {
        keep_alive_ = false;
        body_unread_ = true;
        parser_.reset();
      }
    } else {
      parser_.reset();
    }
    finish_response();
    write_response();
  }

  // After the answer: reads what is left of a small body and drops it.
  void drain_small_body() {
    drain_body_ = false;
    parser_->body_limit(kMaxDrainedBody);
    set_deadline(env_.timeouts.read_body);
    beast::http::async_read(
        derived().stream(), buffer_, *parser_,
        [self = derived().shared_from_this()](beast::error_code ec, std::size_t) {
          self->parser_.reset();
          if (ec) return self->derived().close();
          self->read_header();
        });
  }

  void read_handler_body() {
    const bool multipart = is_multipart_form(parser_->get()[beast::http::field::content_type]);
    const std::uint64_t limit = multipart ? kMaxMultipartBody : kMaxPlainBody;
    const auto declared = parser_->content_length();
    if (declared && *declared > limit) return dispatch(Body::too_large);
    if (parser_->is_done()) return dispatch(Body::read);  // no body
    parser_->body_limit(limit);
    body_limit_ = limit;
    RequestBody& body = parser_->get().body();
    body.attach(env_.body_budget, asio::make_strand(env_.spill_writers));
    if (multipart) body.allow_spill();  // the parser tells its reader only once bytes arrive
    make_room_then(next_body_room(),
                   expects_continue_ ? &HttpSession::send_continue : &HttpSession::read_body);
  }

  // What the body may reach by the end of the next read: its declared length, or for a
  // body of unknown length a step ahead of what it holds (at least what one read can bring,
  // and a quarter of the body, so that growing it costs little copying).
  std::uint64_t next_body_room() const {
    if (const auto declared = parser_->content_length()) return *declared;
    const std::uint64_t held = parser_->get().body().size();
    const std::uint64_t step =
        std::max<std::uint64_t>(buffer_.capacity() + kBodyReadBuffer, held / 4);
    return std::min(body_limit_, held + step);
  }

  // Goes on with `next` once the body has room for `total` bytes. While the budget has none,
  // the request waits (nothing of it is read) for timeouts.body_room, then is answered 503.
  void make_room_then(std::uint64_t total, void (HttpSession::*next)()) {
    room_total_ = total;
    room_next_ = next;
    room_deadline_ = std::chrono::steady_clock::now() + env_.timeouts.body_room;
    room_waited_ = false;
    try_room();
  }

  void try_room() {
    if (parser_->get().body().make_room(room_total_)) {
      if (room_waited_) start_body_window();  // the wait does not count against the sender
      return (this->*room_next_)();
    }
    if (std::chrono::steady_clock::now() >= room_deadline_) return answer_no_room();
    room_waited_ = true;
    clear_deadline();  // the wait is bounded by room_deadline_
    room_timer_.expires_after(kBodyRoomRetry);
    room_timer_.async_wait([self = derived().shared_from_this()](beast::error_code ec) {
      if (ec) return self->derived().close();
      self->try_room();
    });
  }

  // No room came in time: a plain 503 (through the steps' wrappers, so the request is
  // logged), with the body dropped and the connection closed.
  void answer_no_room() {
    parser_.reset();  // what was read of the body goes back to the budget
    if (buffer_.capacity() >= kBodyReadBuffer) buffer_.shrink_to_fit();
    body_unread_ = true;
    answer_unavailable(RequestBody{});
  }

  // A client that waits before sending its body is told to go on.
  void send_continue() {
    continue_.emplace(beast::http::status::continue_, parser_->get().version());
    set_deadline(env_.timeouts.write);
    beast::http::async_write(
        derived().stream(), *continue_,
        [self = derived().shared_from_this()](beast::error_code ec, std::size_t) {
          if (ec) return self->derived().close();
          self->read_body();
        });
  }

  // The body arrives in pieces: the whole of it within the body limit, and at least
  // kMinBodyBytesPerWindow in every window of body_rate_window, so that a trickling sender
  // cannot hold its connection for long.
  void read_body() {
    // Beast reads into the free space of the buffer, so a large body needs room.
    const std::uint64_t wanted = parser_->content_length().value_or(kBodyReadBuffer);
    if (wanted > buffer_.size()) {
      buffer_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(wanted, kBodyReadBuffer)));
    }
    body_deadline_ = std::chrono::steady_clock::now() + env_.timeouts.read_body;
    start_body_window();
    read_body_some();
  }

  void start_body_window() {
    body_window_bytes_ = 0;
    set_deadline_at(std::min(body_deadline_,
                             std::chrono::steady_clock::now() + env_.timeouts.body_rate_window));
  }

  void read_body_some() {
    beast::http::async_read_some(
        derived().stream(), buffer_, *parser_,
        [self = derived().shared_from_this()](beast::error_code ec, std::size_t n) {
          if (ec == beast::http::error::body_limit) return self->dispatch(Body::too_large);
          if (ec) return self->derived().close();
          if (self->parser_->is_done())
            return self->after_spill_backlog(0, &HttpSession::body_read);
          self->body_window_bytes_ += n;
          if (self->body_window_bytes_ >= kMinBodyBytesPerWindow) self->start_body_window();
          self->after_spill_backlog(kMaxSpillBacklog, &HttpSession::read_more_body);
        });
  }

  void read_more_body() { make_room_then(next_body_room(), &HttpSession::read_body_some); }

  // Goes on with `next` once at most `backlog` bytes of the spill file wait to be written:
  // a body is read no faster than its file is written, and is handed on only when whole.
  // The wait does not count against the sender's rate.
  void after_spill_backlog(std::uint64_t backlog, void (HttpSession::*next)()) {
    RequestBody& body = parser_->get().body();
    if (body.spill_backlog() <= backlog) return (this->*next)();
    clear_deadline();
    body.when_spill_backlog_at_most(
        backlog, [self = derived().shared_from_this(), executor = tcp().get_executor(), next] {
          asio::post(executor, [self, next] {
            self->start_body_window();
            ((*self).*next)();
          });
        });
  }

  // The whole body is in memory or written to its file.
  void body_read() {
    parser_->get().body().finish();
    dispatch(Body::read);
  }

  // Hands the held handler with its body to a worker (or to the pool its steps chose). A body over
  // its limit is dropped unread, and the connection closes after the answer.
  void dispatch(Body body) {
    RequestBody content = std::move(parser_->get().body());
    parser_.reset();
    if (buffer_.capacity() >= kBodyReadBuffer) buffer_.shrink_to_fit();
    if (body == Body::too_large) content.mark_too_large();
    body_unread_ = body == Body::too_large;
    keep_alive_ = keep_alive_ && !body_unread_;
    clear_deadline();  // a worker may take its time; the client waits
    if (env_.queued_requests.fetch_add(1) >= env_.max_queued_requests) {
      env_.queued_requests.fetch_sub(1);
      return answer_unavailable(std::move(content));
    }
    WorkerPool* pool = context_->handler_pool();
    context_->set_queued_at(std::chrono::steady_clock::now());
    (pool != nullptr ? *pool : env_.workers)
        .post([self = derived().shared_from_this(), content = std::move(content)]() mutable {
          self->env_.queued_requests.fetch_sub(1);
          self->guarded([&] { self->context_->run_held_handler(std::move(content)); });
          self->finish_response();
          asio::post(self->tcp().get_executor(), [self] { self->write_response(); });
        });
  }

  // Every worker is busy and the queue is full: the steps' wrappers (the request log) run
  // around a plain 503, and the connection closes after it.
  void answer_unavailable(RequestBody content) {
    static const HandlerFunc unavailable = [](Context& c) {
      c.text(beast::http::status::service_unavailable, "503 Service Unavailable");
    };
    guarded([&] { context_->run_held_handler(std::move(content), &unavailable); });
    keep_alive_ = false;
    finish_response();
    write_response();
  }

  // Runs engine code; what no recovery step caught answers 500 and drops the connection.
  template <class Fn>
  void guarded(Fn&& fn) {
    try {
      fn();
    } catch (...) {
      context_->response() = Response(beast::http::status::internal_server_error, 11);
      keep_alive_ = false;
    }
  }

  // Takes the answer and lets the request go, so that its body (and any spill file) is
  // released before the answer is sent.
  void finish_response() {
    response_ = std::move(context_->response());
    dropped_ = context_->connection_dropped();
    context_.reset();
    keep_alive_ = keep_alive_ && response_.keep_alive() && !env_.live.draining();
    response_.keep_alive(keep_alive_);
    response_.set(beast::http::field::date, current_http_date());
    response_.prepare_payload();
    if (head_only_) response_.body().clear();
  }

  void write_response() {
    if (dropped_) return derived().close();
    set_deadline(env_.timeouts.write);
    beast::http::async_write(derived().stream(), response_,
                             [self = derived().shared_from_this()](
                                 beast::error_code ec, std::size_t) { self->on_write(ec); });
  }

  void on_write(beast::error_code ec) {
    response_ = {};
    ++served_;
    if (ec) return derived().close();
    if (body_unread_) return linger();
    if (!keep_alive_) return derived().close();
    if (drain_body_) return drain_small_body();
    read_header();
  }

  // Answers a request the engine never sees, then closes.
  void refuse(std::string_view answer) {
    set_deadline(env_.timeouts.write);
    asio::async_write(
        derived().stream(), asio::buffer(answer.data(), answer.size()),
        [self = derived().shared_from_this()](beast::error_code, std::size_t) { self->linger(); });
  }

  // Stops sending and reads what the client still sends, for a short while, so that it
  // reads the answer instead of a connection reset.
  void linger() {
    beast::error_code ignored;
    tcp().socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    set_deadline(env_.timeouts.linger);
    drain();
  }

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
    if (finished_ || !awaiting_header_ || buffer_.size() > 0) return;
    if (parser_ && parser_->got_some()) return;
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

  Peer peer_;
  asio::steady_timer watchdog_;
  asio::steady_timer room_timer_;
  std::uint64_t body_limit_ = 0;
  std::uint64_t room_total_ = 0;
  void (HttpSession::*room_next_)() = nullptr;
  std::chrono::steady_clock::time_point room_deadline_;
  bool room_waited_ = false;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  bool watchdog_armed_ = false;
  bool finished_ = false;
  std::optional<beast::http::request_parser<SpooledBody>> parser_;
  std::optional<beast::http::response<beast::http::empty_body>> continue_;
  std::optional<Context> context_;
  Response response_;
  bool dropped_ = false;
  std::vector<char> drain_buffer_;
  std::size_t served_ = 0;
  std::uint64_t live_id_ = 0;
  bool awaiting_header_ = false;
  bool keep_alive_ = false;
  bool body_unread_ = false;
  bool drain_body_ = false;
  std::chrono::steady_clock::time_point body_deadline_;
  std::uint64_t body_window_bytes_ = 0;
  bool expects_continue_ = false;
  bool head_only_ = false;
};

class PlainSession : public HttpSession<PlainSession>,
                     public std::enable_shared_from_this<PlainSession> {
 public:
  PlainSession(const ConnectionEnv& env, beast::tcp_stream stream, Peer peer,
               beast::flat_buffer buffer = {})
      : HttpSession(env, stream.get_executor(), std::move(peer), std::move(buffer)),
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

class TlsSession : public HttpSession<TlsSession>, public std::enable_shared_from_this<TlsSession> {
 public:
  TlsSession(const ConnectionEnv& env, beast::tcp_stream stream, asio::ssl::context& tls, Peer peer,
             beast::flat_buffer buffer)
      : HttpSession(env, stream.get_executor(), std::move(peer), std::move(buffer)),
        stream_(std::move(stream), tls) {}

  // The bytes already read while telling TLS from plain HTTP are the start of the handshake.
  void run() {
    enter_live_set();
    set_deadline(env_.timeouts.tls_handshake);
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
    set_deadline(env_.timeouts.linger);
    stream_.async_shutdown([self = shared_from_this()](beast::error_code) { self->finish(); });
  }

 private:
  void on_handshake(beast::error_code ec, std::size_t used);

  beast::ssl_stream<beast::tcp_stream> stream_;
};

}  // namespace vantro::http::detail
