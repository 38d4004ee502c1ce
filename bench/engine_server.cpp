// The engine as the service runs it, for the benchmark: the request logger and crash
// recovery, the request log written to a log file, the 404 path and one small JSON route.
//   bench_engine_server PORT LOG_FILE [CERT_PEM KEY_PEM]
#include <cstdio>

#include "config/config.hpp"
#include "http/engine.hpp"
#include "http/server.hpp"
#include "logger/log.hpp"

using namespace vantro;

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: %s PORT LOG_FILE [CERT_PEM KEY_PEM]\n", argv[0]);
    return 2;
  }
  config::LogFile = argv[2];
  logger::Init_log();
  auto engine = http::Engine::with_default_steps();
  engine->group("/api").GET(
      "/roles/all",
      [](http::Context& c) {
        c.json(http::beast_http::status::ok,
               R"({"status":200,"message":"","data":[{"id":1,"name":"Aria"}]})");
      },
      "bench.SmallJson");
  std::optional<http::TlsFiles> tls;
  if (argc == 5) tls = http::TlsFiles{argv[3], argv[4]};
  const auto served = http::serve(*engine, std::string("127.0.0.1:") + argv[1], tls);
  std::fprintf(stderr, "%s\n", served ? "stopped" : served.error().c_str());
  return 1;
}
