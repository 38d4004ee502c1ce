// The body stage of a client connection, for a request that reached its handler: the body is
// read within its limit, at no less than the minimum rate, only as fast as the bodies' budget
// has room for it and its spill file is written, after a 100 Continue when the client waits
// for one.
#pragma once

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <cstdint>

#include "http/client_connection.hpp"
#include "http/limits.hpp"
#include "http/request_body.hpp"

namespace vantro::http::detail {

template <class Derived>
void ClientConnection<Derived>::read_handler_body() {
  RequestInFlight& r = request();
  if (r.parser->is_done()) return dispatch(Body::read);  // no body
  const Context& context = *r.context;
  const bool multipart = is_multipart_form(r.parser->get()[beast::http::field::content_type]);
  const bool identified = context.caller_identified();
  const std::uint64_t limit = handler_body_limit(context, multipart, identified);
  const auto declared = r.parser->content_length();
  if (declared && *declared > limit) return dispatch(Body::too_large);
  r.parser->body_limit(limit);
  r.body_limit = limit;
  RequestBody& body = r.parser->get().body();
  // Only a multipart body may spill, so only its file needs a strand of the writers.
  std::optional<asio::any_io_executor> spill_writer;
  if (multipart) spill_writer = asio::make_strand(env().spill_writers);
  body.attach(env().body_budget,
              identified ? BodyBudget::Caller::identified : BodyBudget::Caller::token_free,
              std::move(spill_writer));
  body.expect_size(declared.value_or(0));
  if (multipart) body.allow_spill();  // the parser tells its reader only once bytes arrive
  when_body_has_room([this] {
    if (request().expects_continue) return send_continue();
    read_body();
  });
}

// The body limit of the request's route: the transport's for its kind of body, or less when
// a step asked for less. A caller without a token has no body to send with a GET or HEAD,
// so it gets no more than a drained one.
template <class Derived>
std::uint64_t ClientConnection<Derived>::handler_body_limit(const Context& context,
                                                            bool multipart,
                                                            bool identified) const {
  std::uint64_t limit = std::min(multipart ? kMaxMultipartBody : kMaxPlainBody,
                                 context.body_limit());
  const auto method = context.method();
  const bool takes_no_body =
      method == beast::http::verb::get || method == beast::http::verb::head;
  if (takes_no_body && !identified) limit = std::min(limit, kMaxDrainedBody);
  return limit;
}

// Whether the body has room for what the next read can bring (no more than its declared
// length or its limit), making it when the budget allows. Room follows the bytes that arrive
// (a declared length alone takes none); once it runs out it grows to half again what the
// body holds, so that a large body is copied a few times as it grows, not once per read, or
// by what the read needs when the budget has no more.
template <class Derived>
bool ClientConnection<Derived>::make_body_room() {
  RequestBody& body = request().parser->get().body();
  const std::uint64_t end = request().parser->content_length().value_or(request().body_limit);
  const std::uint64_t needed =
      std::min(end, body.size() + buffer_.capacity() + kBodyReadBuffer);
  if (needed <= body.room()) return true;
  const std::uint64_t ahead = std::min(end, std::max(needed, body.size() + body.size() / 2));
  return body.make_room(ahead) || body.make_room(needed);
}

// Goes on with `next` once the body has room for its next read. While the budget has none,
// the request waits (nothing of it is read) for timeouts.body_room, then is answered 503.
template <class Derived>
template <class Next>
void ClientConnection<Derived>::when_body_has_room(Next next) {
  try_body_room(std::chrono::steady_clock::now() + env().timeouts.body_room, false, next);
}

template <class Derived>
template <class Next>
void ClientConnection<Derived>::try_body_room(std::chrono::steady_clock::time_point give_up_at,
                                              bool waited, Next next) {
  if (make_body_room()) {
    if (waited) start_body_window();  // the wait does not count against the sender
    return next();
  }
  if (std::chrono::steady_clock::now() >= give_up_at) return answer_no_room();
  clear_deadline();  // the wait is bounded by give_up_at
  retry_timer().expires_after(kBodyRoomRetry);
  retry_timer().async_wait(
      [self = derived().shared_from_this(), give_up_at, next](beast::error_code ec) {
        if (ec) return self->derived().close();
        self->try_body_room(give_up_at, true, next);
      });
}

// No room came in time: a plain 503 (through the steps' wrappers, so the request is
// logged), with the body dropped and the connection closed.
template <class Derived>
void ClientConnection<Derived>::answer_no_room() {
  RequestInFlight& r = request();
  r.parser.reset();  // what was read of the body goes back to the budget
  if (buffer_.capacity() >= kBodyReadBuffer) buffer_.shrink_to_fit();
  r.body_unread = true;
  answer_unavailable(RequestBody{});
}

// A client that waits before sending its body is told to go on.
template <class Derived>
void ClientConnection<Derived>::send_continue() {
  RequestInFlight& r = request();
  r.continue_answer.emplace(beast::http::status::continue_, r.parser->get().version());
  set_deadline(env().timeouts.write);
  beast::http::async_write(
      derived().stream(), *r.continue_answer,
      [self = derived().shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) return self->derived().close();
        self->read_body();
      });
}

// The body arrives in pieces: the whole of it within the body limit, and at least
// kMinBodyBytesPerWindow in every window of body_rate_window, so that a trickling sender
// cannot hold its connection for long.
template <class Derived>
void ClientConnection<Derived>::read_body() {
  RequestInFlight& r = request();
  // Beast reads into the free space of the buffer, so a large body needs room.
  const std::uint64_t wanted = r.parser->content_length().value_or(kBodyReadBuffer);
  if (wanted > buffer_.size()) {
    buffer_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(wanted, kBodyReadBuffer)));
  }
  r.body_deadline = std::chrono::steady_clock::now() + env().timeouts.read_body;
  start_body_window();
  read_body_some();
}

template <class Derived>
void ClientConnection<Derived>::start_body_window() {
  RequestInFlight& r = request();
  r.body_window_bytes = 0;
  set_deadline_at(std::min(r.body_deadline,
                           std::chrono::steady_clock::now() + env().timeouts.body_rate_window));
}

template <class Derived>
void ClientConnection<Derived>::read_body_some() {
  beast::http::async_read_some(
      derived().stream(), buffer_, *request().parser,
      [self = derived().shared_from_this()](beast::error_code ec, std::size_t n) {
        self->on_body_bytes(ec, n);
      });
}

template <class Derived>
void ClientConnection<Derived>::on_body_bytes(beast::error_code ec, std::size_t n) {
  if (ec == beast::http::error::body_limit) return dispatch(Body::too_large);
  if (ec) return derived().close();
  RequestInFlight& r = request();
  if (r.parser->is_done()) return after_spill_backlog(0, [this] { body_read(); });
  r.body_window_bytes += n;
  if (r.body_window_bytes >= kMinBodyBytesPerWindow) start_body_window();
  after_spill_backlog(kMaxSpillBacklog,
                      [this] { when_body_has_room([this] { read_body_some(); }); });
}

// Goes on with `next` once at most `backlog` bytes of the spill file wait to be written:
// a body is read no faster than its file is written, and is handed on only when whole.
// The wait does not count against the sender's rate.
template <class Derived>
template <class Next>
void ClientConnection<Derived>::after_spill_backlog(std::uint64_t backlog, Next next) {
  RequestBody& body = request().parser->get().body();
  if (body.spill_backlog() <= backlog) return next();
  clear_deadline();
  body.when_spill_backlog_at_most(
      backlog, [self = derived().shared_from_this(), executor = tcp().get_executor(), next] {
        asio::post(executor, [self, next] {
          self->start_body_window();
          next();
        });
      });
}

// The whole body is in memory or written to its file.
template <class Derived>
void ClientConnection<Derived>::body_read() {
  request().parser->get().body().finish();
  dispatch(Body::read);
}

}  // namespace vantro::http::detail
