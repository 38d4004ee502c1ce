// The server: start-up, the route table, and serving until the listener fails.
#pragma once

#include <expected>
#include <memory>
#include <string>

namespace vantro::server {

class Server {
 public:
  Server(std::string address);
  // Serves until the listener fails; the error names why (port taken, TLS files unreadable).
  std::expected<void, std::string> Run();

 private:
  std::string address;
};

// Opens the database service, builds the engine and installs the routes.
std::expected<std::unique_ptr<Server>, std::string> NewServer(const std::string& address,
                                                              const std::string& dsn);

}  // namespace vantro::server
