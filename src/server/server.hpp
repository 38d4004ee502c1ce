// The server: start-up, the route table, and serving until the listener fails.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "http/engine.hpp"
#include "http/server.hpp"

namespace vantro::server {

class Server {
 public:
  Server(std::unique_ptr<http::Engine> engine, std::string address);

  // Serves HTTPS with the certificate and key files when TLS is on, else plain HTTP, until
  // the listener fails (the error names why: port taken, TLS files unreadable) or SIGTERM
  // or SIGINT stops it gracefully.
  std::expected<http::Stopped, std::string> Run();

  // Installs the middleware and the route table; called once by NewServer.
  void init_v1_handler();

  const http::Engine& engine() const { return *e; }

 private:
  std::unique_ptr<http::Engine> e;
  std::string address;
};

// Opens the database service, builds the engine (request log, crash recovery) and installs
// the routes.
std::expected<std::unique_ptr<Server>, std::string> NewServer(const std::string& address,
                                                              const std::string& dsn);

}  // namespace vantro::server
