// What a connection holds for the request it is serving. The connection makes it fresh when a
// request's header starts, so nothing of one request carries over to the next.
#pragma once

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <chrono>
#include <cstdint>
#include <optional>

#include "common/reply_memory.hpp"
#include "http/context.hpp"
#include "http/request_metrics.hpp"
#include "http/request_body.hpp"

namespace vantro::http::detail {

struct RequestInFlight {
  // The header, then the body until it is handed on or dropped (which returns what it held
  // to the budget).
  std::optional<boost::beast::http::request_parser<SpooledBody>> parser;
  // The request as the steps and the handler see it, until its answer is taken.
  std::optional<Context> context;
  // From the whole header to the answer taken: counted in flight, and where its figures go
  // (null until a route matched).
  std::chrono::steady_clock::time_point started;
  std::optional<RequestMetrics::InFlight> in_flight;
  RouteMetrics* route_metrics = nullptr;

  // What the header asked for; keep_alive also drops to false when an answer closes.
  bool keep_alive = false;
  bool head_only = false;
  bool expects_continue = false;

  // The body while it is read: its limit, when all of it must have arrived, and what
  // arrived in the current rate window.
  std::uint64_t body_limit = 0;
  std::chrono::steady_clock::time_point body_deadline;
  std::uint64_t body_window_bytes = 0;
  std::optional<boost::beast::http::response<boost::beast::http::empty_body>> continue_answer;
  // The body once read, while the handler waits in its pool's queue.
  RequestBody handler_body;

  // What happens to a body the handler did not get, once the answer is out: a small one is
  // read and dropped as it arrives; an unread one makes the connection linger and close.
  bool drain_body = false;
  bool body_unread = false;

  // The answer as it is written; `dropped`: no answer, the connection closes.
  Response response;
  bool dropped = false;
  // What the answer holds of the replies' memory budget: the rows its handler read and what
  // it encoded, then its own body until the last byte is sent.
  ReplyShare reply_share;
  // The answer while it is sent: in pieces, so that a client reading it slower than the
  // minimum rate is found out (the rule of bodies, the other way round).
  std::optional<boost::beast::http::response_serializer<ReplyBody>> serializer;
  std::chrono::steady_clock::time_point write_deadline;
  std::uint64_t sent_window_bytes = 0;
};

}  // namespace vantro::http::detail
