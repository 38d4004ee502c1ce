// The dispatch and reply stages of a client connection: the route's steps, the handler on a
// worker, and the answer, after which the connection goes on with its next request or ends.
#pragma once

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/spawn.hpp>
#include <boost/context/detail/exception.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>

#include "common/coroutine.hpp"
#include "http/client_connection.hpp"
#include "http/coroutine_stacks.hpp"
#include "http/http_date.hpp"
#include "http/limits.hpp"
#include "http/per_loop_limit.hpp"
#include "http/worker_pool.hpp"
#include "logger/gathered_lines.hpp"

namespace vantro::http::detail {

// Whether routes may run their handlers in coroutines. The sanitizer build runs them on the
// workers: it cannot follow the stack switches of the coroutines and the client library.
// A body larger than this takes long to read into values: its handler runs on a worker even
// on a route that asks for a coroutine.
inline constexpr std::uint64_t kMaxCoroutineBody = 64 * 1024;

#ifdef VANTRO_NO_COROUTINE_HANDLERS
inline constexpr bool kCoroutineHandlers = false;
#else
inline constexpr bool kCoroutineHandlers = true;
#endif

// A request is served in two phases. Its route's steps run here on the I/O thread as soon as
// the header is known (they never block): a request they answer (a 401, a redirect, a 404) is
// answered without reading its body or waiting for a worker. A request that reaches its
// handler has the handler held back (Context::hold_handler), its body read, and then the
// handler run on a worker (dispatch).
template <class Derived>
void ClientConnection<Derived>::run_steps() {
  Context& context = *request().context;
  auto route = env().engine.find_route(context);
  if (route) {
    context.hold_handler();
    request().route_metrics = route->metrics;
  }
  guarded([&] { env().engine.serve_context(context, std::move(route)); });
  if (context.handler_held()) return read_handler_body();
  answer_before_body();
}

// An unframed body cannot be skipped reliably: the answer closes the connection.
template <class Derived>
void ClientConnection<Derived>::answer_unframed() {
  RequestInFlight& r = request();
  env().engine.serve_bad_request(*r.context);
  r.keep_alive = false;
  r.body_unread = true;
  r.parser.reset();
  finish_response();
  write_response();
}

// The answer goes out with the body unread. A small body is read and dropped afterwards so
// that the connection can serve its next request; a larger one, or one the client may
// never send (it waits for 100 Continue), ends the connection after the answer.
template <class Derived>
void ClientConnection<Derived>::answer_before_body() {
  RequestInFlight& r = request();
  if (!r.parser->is_done()) {
    const auto declared = r.parser->content_length();
    const bool small = !declared || *declared <= kMaxDrainedBody;
    if (small && !r.expects_continue) {
      r.drain_body = true;
    } else {
      r.keep_alive = false;
      r.body_unread = true;
      r.parser.reset();
    }
  } else {
    r.parser.reset();
  }
  finish_response();
  write_response();
}

// Hands the held handler with its body to a worker (or to the pool its steps chose). A body
// over its limit is dropped unread, and the connection closes after the answer.
template <class Derived>
void ClientConnection<Derived>::dispatch(Body body) {
  RequestInFlight& r = request();
  RequestBody content = std::move(r.parser->get().body());
  r.parser.reset();
  if (buffer_.capacity() >= kBodyReadBuffer) buffer_.shrink_to_fit();
  if (body == Body::too_large) content.mark_too_large();
  r.body_unread = body == Body::too_large;
  r.keep_alive = r.keep_alive && !r.body_unread;
  clear_deadline();  // a worker may take its time; the client waits
  WorkerPool* chosen = r.context->handler_pool();
  WorkerPool& pool = chosen != nullptr ? *chosen : env().workers;
  r.context->set_queued_at(std::chrono::steady_clock::now());
  r.handler_body = std::move(content);
  if (kCoroutineHandlers && chosen == nullptr && r.context->handler_in_coroutine() &&
      r.handler_body.size() <= kMaxCoroutineBody) {
    return run_in_coroutine();
  }
  const bool queued = pool.post([self = derived().shared_from_this()] {
    RequestInFlight& running = self->request();
    {
      const logger::GatheredLines gathered;  // the request's log lines go out in one write
      const CurrentReplyShare counted(running.reply_share);
      self->guarded([&] { running.context->run_held_handler(std::move(running.handler_body)); });
    }
    self->finish_response();
    asio::post(self->tcp().get_executor(), [self] { self->write_response(); });
  });
  // Once queued, the request belongs to the worker; refused, it is still this thread's.
  if (!queued) answer_unavailable(std::move(r.handler_body));
}

// Runs the held handler in a coroutine on this connection's loop; its statements suspend
// it while they wait, work of it that runs long goes on on the workers (take_turns), and the
// answer is written from the loop when it ends.
template <class Derived>
void ClientConnection<Derived>::run_in_coroutine() {
  auto self = derived().shared_from_this();
  auto body = [self](asio::yield_context yield) {
    RequestInFlight& running = self->request();
    {
      // Given back last, on the loop: its count belongs to this loop.
      const PerLoopLimit::Place place =
          PerLoopLimit::enter(running.context->coroutine_limit(), yield);
      const InCoroutine marked(yield, &self->env().workers);
      const logger::GatheredLines gathered;
      const CurrentReplyShare counted(running.reply_share);
      self->guarded([&] { running.context->run_held_handler(std::move(running.handler_body)); });
      back_to_loop();  // from the workers, if the handler went on there
    }
    self->finish_response();
    self->write_response();
  };
  asio::spawn(tcp().get_executor(), std::allocator_arg, CoroutineStacks{}, std::move(body),
              [](const std::exception_ptr& failure) {
                if (failure) std::rethrow_exception(failure);
              });
}

// Every thread of the pool is busy and its queue is full: the steps' wrappers (the request
// log) run around a plain 503, and the connection closes after it.
template <class Derived>
void ClientConnection<Derived>::answer_unavailable(RequestBody content) {
  static const HandlerFunc unavailable = [](Context& c) {
    c.text(beast::http::status::service_unavailable, "503 Service Unavailable");
  };
  guarded([&] { request().context->run_held_handler(std::move(content), &unavailable); });
  request().keep_alive = false;
  finish_response();
  write_response();
}

// Runs engine code; what no recovery step caught answers 500 and drops the connection.
template <class Derived>
template <class Fn>
void ClientConnection<Derived>::guarded(Fn&& fn) {
  try {
    fn();
  } catch (const boost::context::detail::forced_unwind&) {
    throw;  // a coroutine destroyed while suspended unwinds its stack
  } catch (...) {
    request().context->response() = Response(beast::http::status::internal_server_error, 11);
    request().keep_alive = false;
  }
}

// Takes the answer and lets the request go, so that its body (and any spill file) is
// released before the answer is sent.
template <class Derived>
void ClientConnection<Derived>::finish_response() {
  RequestInFlight& r = request();
  count_answer();
  r.response = std::move(r.context->response());
  r.dropped = r.context->connection_dropped();
  r.context.reset();
  r.keep_alive = r.keep_alive && r.response.keep_alive() && !env().live.draining();
  r.response.keep_alive(r.keep_alive);
  r.response.set(beast::http::field::date, current_http_date());
  r.response.prepare_payload();
  if (r.head_only) r.response.body().clear();
  // What the handler read is gone; the answer keeps its own bytes (content it shares is
  // counted where it is held).
  r.reply_share.shrink_to(r.response.body().own_size());
}

// Counts the answer by route, status and latency, and the request as no longer in flight.
template <class Derived>
void ClientConnection<Derived>::count_answer() {
  RequestInFlight& r = request();
  const Context& c = *r.context;
  RouteMetrics* route = r.route_metrics;
  if (!route) route = &env().engine.request_metrics().unmatched(c.method());
  route->record(c.status_code(), c.envelope_status(), std::chrono::steady_clock::now() - r.started);
  r.in_flight.reset();
}

// The answer goes out within the write timeout, and at no less than kMinBodyBytesPerWindow in
// every window of body_rate_window, so that a client that stops reading a large answer
// holds neither its connection nor the answer's memory for long.
template <class Derived>
void ClientConnection<Derived>::write_response() {
  if (request().dropped) return derived().close();
  RequestInFlight& r = request();
  r.serializer.emplace(r.response);
  r.write_deadline = std::chrono::steady_clock::now() + env().timeouts.write;
  start_write_window();
  write_some();
}

template <class Derived>
void ClientConnection<Derived>::start_write_window() {
  RequestInFlight& r = request();
  r.sent_window_bytes = 0;
  set_deadline_at(std::min(r.write_deadline,
                           std::chrono::steady_clock::now() + env().timeouts.body_rate_window));
}

template <class Derived>
void ClientConnection<Derived>::write_some() {
  beast::http::async_write_some(
      derived().stream(), *request().serializer,
      [self = derived().shared_from_this()](beast::error_code ec, std::size_t n) {
        self->on_written_bytes(ec, n);
      });
}

template <class Derived>
void ClientConnection<Derived>::on_written_bytes(beast::error_code ec, std::size_t n) {
  RequestInFlight& r = request();
  if (ec || r.serializer->is_done()) return on_write(ec);
  r.sent_window_bytes += n;
  if (r.sent_window_bytes >= kMinBodyBytesPerWindow) start_write_window();
  write_some();
}

template <class Derived>
void ClientConnection<Derived>::on_write(beast::error_code ec) {
  RequestInFlight& r = request();
  r.serializer.reset();
  r.response = {};
  r.reply_share.release();
  ++served_;
  if (ec) return derived().close();
  if (r.body_unread) return linger();
  if (!r.keep_alive) return derived().close();
  if (r.drain_body) return drain_small_body();
  read_header();
}

// After the answer: reads what is left of a small body, dropping its bytes as they arrive,
// under the rate rule of every body (read_body).
template <class Derived>
void ClientConnection<Derived>::drain_small_body() {
  RequestInFlight& r = request();
  r.parser->body_limit(kMaxDrainedBody);
  r.parser->get().body().discard();
  r.body_deadline = std::chrono::steady_clock::now() + env().timeouts.read_body;
  start_body_window();
  drain_some();
}

template <class Derived>
void ClientConnection<Derived>::drain_some() {
  beast::http::async_read_some(
      derived().stream(), buffer_, *request().parser,
      [self = derived().shared_from_this()](beast::error_code ec, std::size_t n) {
        self->on_drained_bytes(ec, n);
      });
}

template <class Derived>
void ClientConnection<Derived>::on_drained_bytes(beast::error_code ec, std::size_t n) {
  RequestInFlight& r = request();
  if (ec) {
    r.parser.reset();
    return derived().close();
  }
  if (r.parser->is_done()) return read_header();
  r.body_window_bytes += n;
  if (r.body_window_bytes >= kMinBodyBytesPerWindow) start_body_window();
  drain_some();
}

}  // namespace vantro::http::detail
