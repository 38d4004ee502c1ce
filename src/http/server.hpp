// The transport: accepts connections, reads HTTP/1.1 requests (over TLS when configured),
// hands each to a worker thread to run the engine, and writes the answers back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/engine.hpp"
#include "http/limits.hpp"

namespace vantro::http {

// PEM files of the server's certificate (chain) and private key.
struct TlsFiles {
  std::string certificate_file;
  std::string private_key_file;
};

struct ServerOptions {
  std::size_t io_threads = 0;  // 0: one per core
  std::size_t worker_threads = kWorkerThreads;
  Timeouts timeouts;
};

class HttpServer {
 public:
  explicit HttpServer(const Engine& engine, ServerOptions options = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds "host:port" (port 0 picks a free one) and loads the TLS files when given. Errors
  // read like "listen tcp 0.0.0.0:8002: bind: Address already in use" or
  // "open ./cert/server.pem: No such file or directory".
  std::expected<void, std::string> listen(std::string_view address,
                                          const std::optional<TlsFiles>& tls = std::nullopt);
  // The bound port (after listen).
  std::uint16_t port() const;
  // Starts the I/O and worker threads and returns.
  void start();
  // Blocks until stop() is called; the error text of a failed accept loop, if any.
  std::expected<void, std::string> wait();
  // Stops accepting and ends every thread; connections are dropped.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Serves `engine` on `address` until the listener fails: the blocking form used at start-up.
// Writes the trusted-proxy warning and the listen address to the engine's output.
std::expected<void, std::string> serve(const Engine& engine, std::string_view address,
                                       const std::optional<TlsFiles>& tls = std::nullopt);

}  // namespace vantro::http
