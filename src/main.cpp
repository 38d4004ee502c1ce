// vantro: the HTTP JSON back end of the chat mini-program.
#include <cstdio>
#include <cstdlib>

#include "allocator/allocator.hpp"
#include "config/config.hpp"
#include "dao/service.hpp"
#include "logger/log.hpp"
#include "middleware/jwt/signing_key.hpp"
#include "server/platform/request.hpp"
#include "server/server.hpp"

int main() {
  using namespace vantro;
  allocator::tune();
  // Without TZ the C library checks /etc/localtime again on every local-time conversion;
  // naming it once lets the zone be read once.
  setenv("TZ", ":/etc/localtime", /*overwrite=*/0);
  config::init();
  // The log is not open yet: a malformed setting can only go to standard error.
  if (auto loaded = config::load_environment(); !loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().c_str());
    return EXIT_FAILURE;
  }
  middleware::jwt::set_signing_key(config::JwtKey);
  server::platform::init_http_client();  // before any thread starts
  logger::Init_log();

  auto server = server::NewServer(config::ServerListenAddress, config::MysqlDSN);
  if (!server) {
    logger::error("服务初始化失败，错误信息:{}", server.error());
    return EXIT_FAILURE;
  }
  auto ran = (*server)->Run();
  if (!ran) {
    logger::error("服务启动失败，错误信息:{}", ran.error());
    return EXIT_FAILURE;
  }
  if (ran->abandoned > 0) {
    // Their handlers may still be running, on the server's state (left undestroyed for them)
    // and on pooled connections: leave at once, without destroying or closing anything.
    logger::info("server stopped by signal {}: {} connections cut off after the grace period",
                 ran->signal, ran->abandoned);
    std::_Exit(EXIT_SUCCESS);
  }
  server->reset();
  dao::CloseDefaultService();
  logger::info("server stopped by signal {}: every request in flight finished", ran->signal);
  return EXIT_SUCCESS;
}
