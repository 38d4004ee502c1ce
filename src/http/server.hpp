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
#include <vector>

#include "http/engine.hpp"
#include "http/limits.hpp"
#include "http/worker_pool.hpp"

namespace vantro::http {

// PEM files of the server's certificate (chain) and private key.
struct TlsFiles {
  std::string certificate_file;
  std::string private_key_file;
};

struct ServerOptions {
  std::size_t io_threads = 0;  // 0: one per core
  std::size_t worker_threads = kWorkerThreads;
  std::size_t max_queued_requests = kMaxQueuedRequests;
  std::uint64_t max_bodies_in_memory = kMaxBodiesInMemory;
  std::uint64_t max_spilled_bodies = kMaxSpilledBodies;
  Timeouts timeouts;
  // Pools besides the workers that steps send handlers to (Context::run_handler_on). They
  // stop with the workers, so that none of their handlers outlives the server.
  std::vector<WorkerPool*> handler_pools = {};
};

// How a graceful stop went.
struct Stopped {
  int signal = 0;             // the signal that stopped the server; 0 when none did
  std::size_t abandoned = 0;  // connections cut off at the end of the grace period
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
  const Engine& engine() const;
  // The bound port (after listen).
  std::uint16_t port() const;
  // Starts the I/O and worker threads and returns.
  void start();
  // Blocks until stop() is called or a graceful stop ends; the error text of a failed
  // accept loop, if any.
  std::expected<void, std::string> wait();
  // From now on SIGTERM and SIGINT stop the server gracefully: no new connections, idle
  // ones closed, requests in flight finish within the grace period, then wait() returns.
  // A second signal ends the process at once.
  void stop_on_signals();
  // Whether a signal has begun a graceful stop.
  bool stopping() const;

  // What the server holds now, for its figures.
  struct Load {
    std::size_t connections = 0;
    std::uint64_t body_bytes_in_memory = 0;
    std::uint64_t body_bytes_in_files = 0;
    std::size_t worker_threads = 0;
    std::size_t worker_queued = 0;
  };
  Load load() const;

  // How the graceful stop went, once wait() has returned.
  Stopped stop_outcome() const;
  // Stops accepting and ends every thread, waiting for the handlers that are running;
  // connections are dropped.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Serves `engine` on `address` until the listener fails or a signal stops it gracefully:
// the blocking form used at start-up. Writes the trusted-proxy warning and the listen
// address to the engine's output. When the grace period cut connections off, it returns at
// once, leaving their handlers running: the caller must then end the process.
std::expected<Stopped, std::string> serve(const Engine& engine, std::string_view address,
                                          const std::optional<TlsFiles>& tls = std::nullopt,
                                          ServerOptions options = {});
// The same for a server the caller owns, which other parts (the admin listener) may watch
// while it serves. When the outcome counts abandoned connections, the caller must leave the
// server undestroyed (their handlers still use it) and end the process.
std::expected<Stopped, std::string> serve(HttpServer& server, std::string_view address,
                                          const std::optional<TlsFiles>& tls = std::nullopt);

}  // namespace vantro::http
