#include "server/server.hpp"

#include "config/config.hpp"
#include "dao/service.hpp"

namespace vantro::server {

namespace {

// A gate without a key would accept tokens signed with an empty key.
std::expected<void, std::string> check_token_key() {
  if (config::JwtEnable && config::JwtKey.empty()) {
    return std::unexpected(
        "the token gate is on but the token key is empty: set VANTRO_JWT_KEY");
  }
  return {};
}

}  // namespace

Server::Server(std::string address) : address(std::move(address)) {}

std::expected<void, std::string> Server::Run() { return {}; }

std::expected<std::unique_ptr<Server>, std::string> NewServer(const std::string& address,
                                                              const std::string& dsn) {
  if (auto key = check_token_key(); !key) return std::unexpected(key.error());
  if (auto opened = dao::InitDefaultService(dsn); !opened) return std::unexpected(opened.error());
  return std::make_unique<Server>(address);
}

}  // namespace vantro::server
