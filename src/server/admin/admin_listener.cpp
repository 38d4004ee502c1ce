#include "server/admin/admin_listener.hpp"

#include "config/config.hpp"
#include "dao/database_probe.hpp"
#include "http/engine.hpp"
#include "metrics/text_format.hpp"
#include "server/admin/metrics_page.hpp"

namespace vantro::server::admin {

namespace {

// A few threads suffice: probes and scrapes come seconds apart, and a slow ping holds one.
constexpr std::size_t kAdminWorkerThreads = 2;
constexpr std::size_t kAdminQueuedRequests = 16;
constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

http::ServerOptions admin_options() {
  http::ServerOptions options;
  options.io_threads = 1;
  options.worker_threads = kAdminWorkerThreads;
  options.max_queued_requests = kAdminQueuedRequests;
  return options;
}

void answer(http::Context& c, http::beast_http::status status, std::string_view text) {
  c.data(status, kPlainText, text);
}

}  // namespace

// The engine outlives the server that runs its routes; the probe outlives both.
struct AdminListener::State {
  const http::HttpServer& api;
  std::unique_ptr<dao::DatabaseProbe> probe;
  // Its own routes only: no request log, no token gate, no figures of its own.
  http::Engine engine{[](std::string_view) {}};
  http::HttpServer server{engine, admin_options()};

  State(const http::HttpServer& watched, dao::Dsn dsn)
      : api(watched),
        probe(std::make_unique<dao::DatabaseProbe>(std::move(dsn), kReadyPingWait)) {
    engine.GET("/healthz", [](http::Context& c) { answer(c, http::beast_http::status::ok, "ok"); },
               "admin.Healthz");
    engine.GET("/readyz", [this](http::Context& c) { ready(c); }, "admin.Readyz");
    engine.GET("/metrics", [this](http::Context& c) {
          c.data(http::beast_http::status::ok, metrics::kTextContentType, metrics_page(api));
        }, "admin.Metrics");
  }

  // A stopping server is not ready whatever the database says, and says so at once.
  void ready(http::Context& c) {
    if (api.stopping()) {
      return answer(c, http::beast_http::status::service_unavailable, "stopping");
    }
    auto pinged = probe->ping(kReadyPingWait);
    if (!pinged) return answer(c, http::beast_http::status::service_unavailable, pinged.error());
    answer(c, http::beast_http::status::ok, "ready");
  }
};

AdminListener::AdminListener(std::unique_ptr<State> state) : state_(std::move(state)) {}

AdminListener::~AdminListener() {
  state_->server.stop();
}

std::expected<std::unique_ptr<AdminListener>, std::string> AdminListener::start(
    std::string_view address, const http::HttpServer& api) {
  auto dsn = dao::parse_dsn(config::MysqlDSN);
  if (!dsn) return std::unexpected(dsn.error());
  auto state = std::make_unique<State>(api, std::move(*dsn));
  if (auto listening = state->server.listen(address); !listening) {
    return std::unexpected(listening.error());
  }
  state->server.start();
  return std::unique_ptr<AdminListener>(new AdminListener(std::move(state)));
}

}  // namespace vantro::server::admin
