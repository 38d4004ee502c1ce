// The router and its middleware: route groups, the route table, and the answer to a request
// that matches no route.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "http/context.hpp"
#include "http/router.hpp"

namespace vantro::http {

// Where the engine writes its request log and start-up notices.
using LogSink = std::function<void(std::string_view line)>;

class Engine;

// A path prefix with the steps that routes registered through it run before their handler.
class RouterGroup {
 public:
  // Adds steps for the routes registered through this group from now on.
  RouterGroup& use(HandlerFunc step);
  // A subgroup with its own prefix, inheriting the steps of this group at this moment.
  RouterGroup group(std::string_view relative_path) const;

  // Registers `handler` (named `handler_name` in the start-up notice) after the group's steps.
  void handle(beast_http::verb method, std::string_view relative_path, HandlerFunc handler,
              std::string_view handler_name);
  void GET(std::string_view path, HandlerFunc handler, std::string_view handler_name);
  void POST(std::string_view path, HandlerFunc handler, std::string_view handler_name);
  void PUT(std::string_view path, HandlerFunc handler, std::string_view handler_name);
  void DELETE(std::string_view path, HandlerFunc handler, std::string_view handler_name);

  const std::string& base_path() const { return base_path_; }
  const HandlersChain& steps() const { return steps_; }

 protected:
  RouterGroup(Engine& engine, std::string base_path, HandlersChain steps);

 private:
  Engine* engine_;
  std::string base_path_;
  HandlersChain steps_;
};

class Engine : public RouterGroup {
 public:
  // A bare engine without steps.
  explicit Engine(LogSink output);
  // The usual engine: the request logger and crash recovery as its first two steps, its
  // request log and notices going to `output` (the request-log writer by default).
  static std::unique_ptr<Engine> with_default_steps(LogSink output);
  static std::unique_ptr<Engine> with_default_steps();

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Routes the request and runs its chain; on return the context holds the answer.
  void serve_context(Context& c) const { serve_context(c, find_route(c)); }
  // The same in two halves, so that the transport can look up the route on its I/O thread
  // and run the chain elsewhere. A request without a route runs only the engine-wide steps,
  // which therefore must not block.
  std::optional<RouteMatch> find_route(const Context& c) const;
  void serve_context(Context& c, std::optional<RouteMatch> route) const;

  // The plain 400 of a request whose framing cannot be trusted: only the engine-wide steps
  // run (so it is logged), never a route.
  void serve_bad_request(Context& c) const;

  // Writes a start-up notice line to the output.
  void notice(std::string_view line) const { output_(line); }
  const LogSink& output() const { return output_; }
  // The figures of the requests this engine serves; counted from any thread.
  RequestMetrics& request_metrics() const { return metrics_; }

 private:
  friend class RouterGroup;
  void add_route(beast_http::verb method, std::string path, HandlersChain chain,
                 std::string_view handler_name);
  void redirect_trailing_slash(Context& c, bool add_slash) const;
  void serve_not_found(Context& c) const;
  void serve_engine_answer(Context& c, beast_http::status status, std::string_view content_type,
                           std::string_view body) const;

  LogSink output_;
  mutable RequestMetrics metrics_;
  Router router_;
};

}  // namespace vantro::http
