// The header stage of a client connection: the wait for a request, the reading of its
// header, and the refusal of a header that cannot be served.
#pragma once

#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <string_view>

#include "http/client_connection.hpp"
#include "http/framing.hpp"
#include "http/limits.hpp"
#include "http/request_target.hpp"

namespace vantro::http::detail {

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
void ClientConnection<Derived>::read_header() {
  request_.reset();  // the previous request is over
  if (env().live.draining()) return derived().close();
  awaiting_header_ = true;
  if (served_ > 0 && buffer_.size() == 0) return await_next_request();
  read_header_now();
}

// A kept-alive connection may wait long for its next request, but the header limit
// counts from the request's first byte.
template <class Derived>
void ClientConnection<Derived>::await_next_request() {
  set_deadline(env().timeouts.idle);
  derived().stream().async_read_some(
      buffer_.prepare(kFirstReadBytes),
      [self = derived().shared_from_this()](beast::error_code ec, std::size_t n) {
        if (ec) return self->derived().close();
        self->buffer_.commit(n);
        self->read_header_now();
      });
}

template <class Derived>
void ClientConnection<Derived>::read_header_now() {
  auto& parser = request_.emplace().parser.emplace();
  parser.header_limit(kMaxHeaderBytes);
  parser.body_limit(boost::none);  // decided per request once the header is known
  set_deadline(env().timeouts.read_header);
  header_buffer_.start_header();
  beast::http::async_read_header(derived().stream(), header_buffer_, parser,
                                 [self = derived().shared_from_this()](
                                     beast::error_code ec, std::size_t) { self->on_header(ec); });
}

template <class Derived>
void ClientConnection<Derived>::on_header(beast::error_code ec) {
  awaiting_header_ = false;
  if (ec == beast::http::error::header_limit) return refuse(kHeaderTooLargeAnswer, 431);
  if (is_malformed_request(ec)) return refuse(kBadRequestAnswer, 400);
  if (ec) return derived().close();
  RequestInFlight& r = request();
  auto target = parse_request_target(r.parser->get().target());
  if (!target) return refuse(kBadRequestAnswer, 400);
  const auto& header = r.parser->get();
  r.keep_alive = header.keep_alive();
  r.head_only = header.method() == beast::http::verb::head;
  // Expectation names are case-insensitive.
  r.expects_continue = beast::iequals(header[beast::http::field::expect], "100-continue");
  clear_deadline();  // the steps and a worker may take their time; the client waits
  // The header alone: the body, if any, stays with the parser until the handler needs it.
  r.context.emplace(Request(header.base()), peer(), std::move(target->path),
                    std::move(target->raw_query));
  r.started = std::chrono::steady_clock::now();
  r.in_flight.emplace(env().engine.request_metrics());
  if (header_buffer_.folded() || !has_sound_framing(header)) return answer_unframed();
  run_steps();
}

// Answers a request the engine never sees, then closes.
template <class Derived>
void ClientConnection<Derived>::refuse(std::string_view answer, unsigned status) {
  env().engine.request_metrics().unmatched(beast::http::verb::unknown).count(status);
  set_deadline(env().timeouts.write);
  asio::async_write(
      derived().stream(), asio::buffer(answer.data(), answer.size()),
      [self = derived().shared_from_this()](beast::error_code, std::size_t) { self->linger(); });
}

// Nothing of the next request has arrived: a graceful stop may close the connection.
template <class Derived>
bool ClientConnection<Derived>::between_requests() const {
  if (!awaiting_header_ || buffer_.size() > 0) return false;
  return !(request_ && request_->parser && request_->parser->got_some());
}

}  // namespace vantro::http::detail
