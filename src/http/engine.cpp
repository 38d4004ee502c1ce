/*
 * Builds the chains of routes at registration and picks the answer to each request. A group copies
 * its steps, puts the handler last, and add_route stores that chain in the router with its metrics
 * entry. When a request comes, serve_context runs the matched chain, or else redirects to the path
 * with its slash added or removed, or else answers 404 through the engine's own steps. The engine
 * is itself the root group, so those steps are the ones attached to it directly.
 */
#include "http/engine.hpp"

#include <fmt/format.h>

#include "http/recovery.hpp"
#include "http/request_logger.hpp"
#include "http/request_target.hpp"
#include "logger/log.hpp"

namespace vantro::http {

namespace {

constexpr std::string_view kNotFoundBody = "404 page not found";
constexpr std::string_view kNotFoundContentType = "text/plain";
constexpr std::string_view kBadRequestBody = "400 Bad Request";
constexpr std::string_view kBadRequestContentType = "text/plain; charset=utf-8";

// "/api" + "/post/" gives "/api/post/": one slash between the parts, the relative part's
// trailing slash kept.
std::string join_paths(std::string_view base, std::string_view relative) {
  // An empty relative part leaves the base untouched, so a group at "/" keeps "/" and gains no
  // second slash.
  if (relative.empty()) return std::string(base);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  // A base of "/" has been trimmed to nothing here, so "/" and "/post" give "/post".
  return fmt::format("{}/{}", base, relative);
}

// The location of a trailing-slash redirect: the path as the client wrote it, with one
// slash added or removed, and its query.
std::string redirect_location(const Context& c, bool add_slash) {
  std::string location = c.path();
  // The raw path keeps the client's percent escapes; if the target doesn't parse, the context's
  // path stands in.
  if (auto target = parse_request_target(c.target())) location = std::move(target->raw_path);
  if (add_slash) {
    location.push_back('/');
  } else if (location.ends_with('/')) {
    location.pop_back();
  } else if (location.size() >= 3) {
    // Three characters go, so "/a%2F" becomes "/a"; the size check above keeps the subtraction
    // from wrapping.
    location.resize(location.size() - 3);  // the slash was written "%2F"
  }
  if (!c.raw_query().empty()) location += "?" + c.raw_query();
  return location;
}

}  // namespace

RouterGroup::RouterGroup(Engine& engine, std::string base_path, HandlersChain steps)
    : engine_(&engine), base_path_(std::move(base_path)), steps_(std::move(steps)) {}

// Chains and subgroups copy the steps when they are made, so a step added here doesn't reach those
// that already exist.
RouterGroup& RouterGroup::use(HandlerFunc step) {
  steps_.push_back(std::move(step));
  return *this;
}

RouterGroup RouterGroup::group(std::string_view relative_path) const {
  return RouterGroup(*engine_, join_paths(base_path_, relative_path), steps_);
}

void RouterGroup::handle(beast_http::verb method, std::string_view relative_path,
                         HandlerFunc handler, std::string_view handler_name) {
  HandlersChain chain = steps_;
  // The handler has to be the last entry: Context holds back the final element of the chain and
  // later runs chain_->back().
  chain.push_back(std::move(handler));
  engine_->add_route(method, join_paths(base_path_, relative_path), std::move(chain), handler_name);
}

void RouterGroup::GET(std::string_view path, HandlerFunc handler, std::string_view name) {
  handle(beast_http::verb::get, path, std::move(handler), name);
}
void RouterGroup::POST(std::string_view path, HandlerFunc handler, std::string_view name) {
  handle(beast_http::verb::post, path, std::move(handler), name);
}
void RouterGroup::PUT(std::string_view path, HandlerFunc handler, std::string_view name) {
  handle(beast_http::verb::put, path, std::move(handler), name);
}
void RouterGroup::DELETE(std::string_view path, HandlerFunc handler, std::string_view name) {
  handle(beast_http::verb::delete_, path, std::move(handler), name);
}

// The base is built before the engine's members, which works because RouterGroup only stores the
// engine's address. That stored address is also why an engine must not be copied.
Engine::Engine(LogSink output) : RouterGroup(*this, "/", {}), output_(std::move(output)) {}

std::unique_ptr<Engine> Engine::with_default_steps(LogSink output) {
  auto engine = std::make_unique<Engine>(std::move(output));
  engine->notice(
      "[VANTRO-debug] [WARNING] Running in debug mode: the engine starts with the request "
      "logger and crash recovery attached and lists every route it registers.\n");
  // These come before any route is registered, so each route's chain starts with the logger and
  // then recovery.
  engine->use(request_logger(engine->output()));
  engine->use(recovery());
  return engine;
}

std::unique_ptr<Engine> Engine::with_default_steps() {
  return with_default_steps(logger::RequestLogWriter);
}

void Engine::add_route(beast_http::verb method, std::string path, HandlersChain chain,
                       std::string_view handler_name) {
  const std::string_view method_text = beast_http::to_string(method);
  // Logged before the chain is moved away; the count includes the handler, so two steps and a
  // handler print as 3.
  notice(fmt::format("[VANTRO-debug] {:<6} {:<25} --> {} ({} handlers)\n", method_text, path,
                     handler_name, chain.size()));
  RouteMetrics& metrics = metrics_.add_route(method_text, path);
  // The route carries a pointer to its metrics entry, so entries must keep their address while
  // further routes are added.
  router_.add(method_text, path, std::move(chain), &metrics);
}

std::optional<RouteMatch> Engine::find_route(const Context& c) const {
  return router_.find(c.method_text(), c.path());
}

void Engine::serve_context(Context& c, std::optional<RouteMatch> route) const {
  if (route) {
    c.start_chain(*route->chain, std::move(route->params));
    return;
  }
  // Adding or removing a slash makes no sense for "/" or for CONNECT, so both go straight to the
  // 404.
  if (c.method() != beast_http::verb::connect && c.path() != "/") {
    if (auto alternative = router_.trailing_slash_alternative(c.method_text(), c.path())) {
      // A longer alternative means the slash is missing: for "/a" with "/a/" registered, this is
      // true and a slash is added.
      redirect_trailing_slash(c, alternative->size() > c.path().size());
      return;
    }
  }
  serve_not_found(c);
}

// No step runs for the redirect: GET is moved permanently, any other method keeps its
// method and body with 307.
void Engine::redirect_trailing_slash(Context& c, bool add_slash) const {
  const bool is_get = c.method() == beast_http::verb::get;
  c.status(is_get ? beast_http::status::moved_permanently : beast_http::status::temporary_redirect);
  c.set_header("Location", redirect_location(c, add_slash));
  // Marks the answer as written, so the redirect's status can't be changed afterwards.
  c.write_header_now();
}

// The engine-wide steps run first, so the request is logged with its 404.
void Engine::serve_not_found(Context& c) const {
  serve_engine_answer(c, beast_http::status::not_found, kNotFoundContentType, kNotFoundBody);
}

void Engine::serve_bad_request(Context& c) const {
  serve_engine_answer(c, beast_http::status::bad_request, kBadRequestContentType, kBadRequestBody);
}

// A step may answer otherwise (the HTTPS rule's redirect); the fixed body goes out only
// while the status is still the engine's own.
void Engine::serve_engine_answer(Context& c, beast_http::status status,
                                 std::string_view content_type, std::string_view body) const {
  // Set before the chain runs, so the steps see this status and can replace it.
  c.status(status);
  // This list ends in a step, not a handler, so the context must not be told to hold its last
  // entry. It is read at serving time, so steps added after the routes still run here.
  c.start_chain(steps(), {});
  if (c.written()) return;
  if (c.status_code() == static_cast<unsigned>(status)) {
    c.set_header("Content-Type", content_type);
    c.write(body);
    return;
  }
  // A step changed the status but wrote nothing: its answer goes out without the fixed body.
  c.write_header_now();
}

}  // namespace vantro::http
