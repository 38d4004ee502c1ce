// The real engine served on a free loopback port (over TLS when given the files) for the
// length of a test, with its request log kept in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "http/engine.hpp"
#include "http/server.hpp"
#include "support/http_client.hpp"

namespace vantro::testing {

// What the engine writes to its request-log writer: the start-up notices and one entry per
// request ("...\n" followed by its "Error #01: ...\n" lines).
class EngineLog {
 public:
  http::LogSink sink() {
    return [this](std::string_view entry) {
      std::lock_guard lock(mutex_);
      entries_.emplace_back(entry);
    };
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  // The entries that mention `text`.
  std::vector<std::string> entries_with(std::string_view text) const {
    std::vector<std::string> found;
    for (std::string& entry : entries()) {
      if (entry.find(text) != std::string::npos) found.push_back(std::move(entry));
    }
    return found;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

// A request with every field given (designated initializers that leave some out warn).
inline HttpRequest make_request(std::string method, std::string target, Headers headers = {},
                                std::string body = {}) {
  HttpRequest request;
  request.method = std::move(method);
  request.target = std::move(target);
  request.headers = std::move(headers);
  request.body = std::move(body);
  return request;
}

class ServedEngine {
 public:
  explicit ServedEngine(const http::Engine& engine,
                        const std::optional<http::TlsFiles>& tls = std::nullopt)
      : server_(engine, http::ServerOptions{.io_threads = 1, .worker_threads = 2, .timeouts = {}}),
        tls_(tls.has_value()) {
    if (auto listening = server_.listen("127.0.0.1:0", tls); !listening) {
      throw std::runtime_error(listening.error());
    }
    server_.start();
  }
  ~ServedEngine() { server_.stop(); }
  ServedEngine(const ServedEngine&) = delete;
  ServedEngine& operator=(const ServedEngine&) = delete;

  std::uint16_t port() const { return server_.port(); }
  HttpClient client() const { return HttpClient(port(), tls_); }

 private:
  http::HttpServer server_;
  bool tls_;
};

}  // namespace vantro::testing
