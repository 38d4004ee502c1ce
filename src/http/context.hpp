// One request on its way through the middleware chain: what arrived, what the steps store
// for each other, and the answer being built.
#pragma once

#include <algorithm>
#include <any>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/form.hpp"
#include "http/reply_body.hpp"
#include "http/request_body.hpp"

namespace vantro::http {

namespace beast_http = boost::beast::http;

class Context;
class WorkerPool;
class PerLoopLimit;

// Where the token gate keeps the caller's verified claims. The transport counts a request
// without a value there as one from a caller without a token.
inline constexpr std::string_view kCallerClaimsKey = "user";
// A middleware step or a handler: both take the context, and a step that does not abort
// lets the chain go on.
using HandlerFunc = std::function<void(Context&)>;
using HandlersChain = std::vector<HandlerFunc>;

using Request = beast_http::request<SpooledBody>;
using Response = beast_http::response<ReplyBody>;
using Params = std::vector<std::pair<std::string, std::string>>;

// Where a request came from and how.
struct Peer {
  boost::asio::ip::tcp::endpoint endpoint;
  bool tls = false;
  // The endpoint's address as text, made once per connection; empty: made when asked.
  std::string ip;
};

inline constexpr std::string_view kContentTypeJson = "application/json; charset=utf-8";
inline constexpr std::string_view kContentTypeText = "text/plain; charset=utf-8";

class Context {
 public:
  // `path` is the decoded path of the target, `raw_query` the text after its first "?".
  Context(Request request, Peer peer, std::string path, std::string raw_query);
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // --- The request.
  beast_http::verb method() const { return request_.method(); }
  std::string_view method_text() const { return request_.method_string(); }
  // The target exactly as sent.
  std::string_view target() const { return request_.target(); }
  // The decoded path without the query: "%XX" escapes decoded, "+" kept.
  const std::string& path() const { return path_; }
  const std::string& raw_query() const { return raw_query_; }
  // The first value of a request header (names compare without case); empty when absent.
  std::string_view header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  const Request& request() const { return request_; }
  const boost::asio::ip::tcp::endpoint& peer() const { return peer_.endpoint; }
  bool is_tls() const { return peer_.tls; }
  // The client: the leftmost valid address of X-Forwarded-For, else of X-Real-IP, else the
  // peer's address (every peer counts as a trusted proxy).
  std::string client_ip() const;

  // The value of a path parameter (":post_id" is asked for as "post_id"); empty when absent.
  std::string_view param(std::string_view name) const;
  // Path parameters in route order.
  const Params& params() const { return params_; }

  const RequestBody& body() const { return request_.body(); }
  // The form carried by the body: a multipart form (any method), a URL-encoded form (POST,
  // PUT, PATCH), or an empty form for any other body. Parsed on first use. Fails with
  // kBodyTooLarge for a body over its limit, or with the parser's error.
  std::expected<const Form*, std::string> form();
  // The multipart form only; fails with "request Content-Type isn't multipart/form-data"
  // for any other body.
  std::expected<const Form*, std::string> multipart_form();

  // --- Values that steps hand to later steps.
  void set(std::string key, std::any value);
  // The stored value, or nullptr.
  const std::any* get(std::string_view key) const;
  template <class T>
  const T* get_as(std::string_view key) const {
    const std::any* value = get(key);
    return value ? std::any_cast<T>(value) : nullptr;
  }

  // --- The answer. Nothing goes to the client before the chain has ended; "written" means
  // the answer is fixed: its status no longer changes and writes append to its body.
  void status(beast_http::status code);
  unsigned status_code() const { return response_.result_int(); }
  // Replaces a response header; an empty value removes it.
  void set_header(std::string_view name, std::string_view value);
  std::string_view response_header(std::string_view name) const;
  // Fixes the status and appends to the body. The content type is set only when no step has
  // set one yet.
  void data(beast_http::status code, std::string_view content_type, std::string_view bytes);
  void json(beast_http::status code, std::string_view json_text);
  // The same, keeping `json_text` as the body without a copy when nothing was written yet.
  void take_json(beast_http::status code, std::string json_text);
  void text(beast_http::status code, std::string_view text);
  // Appends to the body, fixing the status as it stands.
  void write(std::string_view bytes);
  // Fixes the status with whatever body there is.
  void write_header_now();
  bool written() const { return written_; }
  // The status inside the answer's JSON envelope, for the figures by route; set by the code
  // that writes the envelope.
  void set_envelope_status(std::int64_t status) { envelope_status_ = status; }
  std::optional<std::int64_t> envelope_status() const { return envelope_status_; }
  // Ends the request without any answer and closes the connection (the peer is gone).
  void drop_connection() { drop_connection_ = true; }
  bool connection_dropped() const { return drop_connection_; }
  Response& response() { return response_; }
  const Response& response() const { return response_; }

  // --- The chain.
  // Runs the remaining steps; returns when they are done (or one aborted).
  void next();
  // Stops the steps after the current one from running.
  void abort();
  bool is_aborted() const { return index_ >= kAbortIndex; }
  void abort_with_status(beast_http::status code);

  // --- Errors recorded for the request log ("Error #01: ...").
  void add_error(std::string text);
  const std::vector<std::string>& errors() const { return errors_; }

  // Used by the engine to start a chain.
  void start_chain(const HandlersChain& chain, Params params);

  // --- A handler held back until its body has arrived. The transport runs a route's steps
  // on its I/O thread as soon as the header is known, so they must not block; a step that
  // answers (the token gate's 401) spares the body's reading. When next() reaches the last
  // function of the chain (the handler) it holds it instead, and a step with work after
  // next() hands that work in as a wrapper. Once the body is read, the transport runs the
  // held handler inside the wrappers on a worker thread (run_held_handler).
  using Around = std::function<void(Context&, const std::function<void()>& run)>;
  void hold_handler() { hold_handler_ = true; }
  bool handler_held() const { return handler_held_; }
  // Wrappers run outermost last-added: the first step of the chain wraps everything.
  void around_held_handler(Around around) { arounds_.push_back(std::move(around)); }
  // Gives the request its body and runs the held handler inside the steps' wrappers, or
  // `instead` in its place (an answer of the transport's own, such as a 503).
  void run_held_handler(RequestBody body, const HandlerFunc* instead = nullptr);

  // --- Where the held handler runs. A step may send it to a pool of its own, so that a
  // handler that waits on something slow holds none of the threads other routes need.
  void run_handler_on(WorkerPool& pool) { handler_pool_ = &pool; }
  // The pool a step chose, or nullptr for the server's workers.
  WorkerPool* handler_pool() const { return handler_pool_; }
  // A step may have the held handler run in a coroutine on the connection's I/O thread
  // instead: its statements then wait by suspending it, without a hand-over to a worker and
  // back. For handlers whose own work is short; a step's pool of its own comes first.
  // `limit`, when given, caps how many of them run at once on each I/O thread.
  void run_handler_in_coroutine(PerLoopLimit* limit = nullptr) {
    handler_in_coroutine_ = true;
    coroutine_limit_ = limit;
  }
  bool handler_in_coroutine() const { return handler_in_coroutine_; }
  PerLoopLimit* coroutine_limit() const { return coroutine_limit_; }
  // A step may lower the route's body limit below the transport's (a body past it reads as
  // too large); the lowest asked for holds.
  void limit_body_to(std::uint64_t bytes) { body_limit_ = std::min(body_limit_, bytes); }
  std::uint64_t body_limit() const { return body_limit_; }
  // Whether a step stored the caller's claims (kCallerClaimsKey).
  bool caller_identified() const { return get(kCallerClaimsKey) != nullptr; }
  // When the transport queued the handler for its thread.
  void set_queued_at(std::chrono::steady_clock::time_point at) { queued_at_ = at; }
  std::chrono::steady_clock::time_point queued_at() const { return queued_at_; }

 private:
  // Sets the status, and the content type unless a step or the handler set one.
  void start_body(beast_http::status code, std::string_view content_type);
  std::expected<Form, std::string> parse_multipart_body(std::string_view content_type) const;

  static constexpr std::ptrdiff_t kAbortIndex = PTRDIFF_MAX / 2;

  Request request_;
  Peer peer_;
  std::string path_;
  std::string raw_query_;
  Params params_;
  std::map<std::string, std::any, std::less<>> values_;
  Response response_;
  bool written_ = false;
  bool drop_connection_ = false;
  const HandlersChain* chain_ = nullptr;
  std::ptrdiff_t index_ = -1;
  std::vector<std::string> errors_;
  std::optional<std::expected<Form, std::string>> form_;
  bool hold_handler_ = false;
  bool handler_held_ = false;
  std::vector<Around> arounds_;
  WorkerPool* handler_pool_ = nullptr;
  bool handler_in_coroutine_ = false;
  PerLoopLimit* coroutine_limit_ = nullptr;
  std::uint64_t body_limit_ = UINT64_MAX;
  std::chrono::steady_clock::time_point queued_at_ = std::chrono::steady_clock::now();
  std::optional<std::int64_t> envelope_status_;
};

}  // namespace vantro::http
