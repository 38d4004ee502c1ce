// The real engine served on a free loopback port for the length of a test.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http/engine.hpp"
#include "http/server.hpp"
#include "support/http_client.hpp"

namespace vantro::http {

// Collects what the engine writes to its request-log writer.
class CapturedLog {
 public:
  LogSink sink() {
    return [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    };
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Lines of the request log proper (not the start-up notices).
  std::vector<std::string> request_lines() const {
    std::vector<std::string> out;
    for (const std::string& line : lines()) {
      if (line.starts_with("[VANTRO] ")) out.push_back(line);
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class RunningServer {
 public:
  explicit RunningServer(const Engine& engine, const std::optional<TlsFiles>& tls = std::nullopt,
                         Timeouts timeouts = {})
      : RunningServer(engine, tls,
                      ServerOptions{.io_threads = 2, .worker_threads = 4, .timeouts = timeouts}) {}
  RunningServer(const Engine& engine, const std::optional<TlsFiles>& tls, ServerOptions options)
      : server_(engine, options) {
    const auto listening = server_.listen("127.0.0.1:0", tls);
    if (!listening) throw std::runtime_error(listening.error());
    server_.start();
  }
  ~RunningServer() { server_.stop(); }

  std::uint16_t port() const { return server_.port(); }

 private:
  HttpServer server_;
};

}  // namespace vantro::http
