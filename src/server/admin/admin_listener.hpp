// The admin listener: plain HTTP without a token, for the people and machines that run the
// service, apart from the API's port. It serves only
//   GET /healthz  200 "ok" while the process serves;
//   GET /readyz   200 "ready" while the database answers a ping within kReadyPingWait and the
//                 API server is not stopping, else 503 with a one-line reason;
//   GET /metrics  the figures of every part in the Prometheus text format.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "http/server.hpp"

namespace vantro::server::admin {

inline constexpr auto kReadyPingWait = std::chrono::seconds(1);

class AdminListener {
 public:
  // Listens on `address` ("127.0.0.1:9102") and starts serving, watching `api`, which must
  // outlive the listener. Fails like the API listener: "listen tcp <address>: bind: ...".
  static std::expected<std::unique_ptr<AdminListener>, std::string> start(
      std::string_view address, const http::HttpServer& api);
  ~AdminListener();
  AdminListener(const AdminListener&) = delete;
  AdminListener& operator=(const AdminListener&) = delete;

 private:
  struct State;
  explicit AdminListener(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vantro::server::admin
