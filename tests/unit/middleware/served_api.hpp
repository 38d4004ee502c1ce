// The real engine with the HTTPS rule, the token gate and the CORS step arranged as the
// server's route registration arranges them, a few test routes behind them, served on a free
// loopback port (over TLS when asked) for the length of a test.
#pragma once

#include <fmt/format.h>

#include <boost/algorithm/string/predicate.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "http/engine.hpp"
#include "middleware/auth.hpp"
#include "middleware/cors.hpp"
#include "middleware/jwt/jwt.hpp"
#include "middleware/tls.hpp"
#include "support/http_client.hpp"
#include "support/test_database.hpp"
#include "unit/httpreply/served_engine.hpp"

namespace vantro::middleware::testing {

using vantro::testing::Headers;
using vantro::testing::HttpClient;
using vantro::testing::HttpRequest;
using vantro::testing::HttpResponse;
using vantro::testing::make_request;

inline constexpr std::string_view kSigningKey = "middleware-test-signing-key";
// A 32-character file id for the download route.
inline constexpr std::string_view kFileId = "0123456789abcdef0123456789abcdef";

// Which steps are on, as the TlsEnable, JwtEnable and CorsEnable settings choose them.
struct Steps {
  bool tls = false;
  bool jwt = true;
  bool cors = false;
};

// What the handler saw of the gate: "7:abc" for stored claims, "no claims" otherwise.
inline void echo_claims(http::Context& c) {
  const auto* claims = c.get_as<jwt::Claims>(kClaimsKey);
  c.text(http::beast_http::status::ok,
         claims ? fmt::format("{}:{}", claims->ID, claims->Username) : "no claims");
}

// The steps in the order of the route registration: the HTTPS rule on the root, then the
// /api group with the gate, then CORS. The routes mirror the server's kinds of route: gated
// group routes, the whitelisted login, and the file download on the root. GET and PUT on the
// login path exist here only to show that the whitelist is per method.
inline void arrange_routes(http::Engine& engine, Steps steps) {
  if (steps.tls) engine.use(TlsHandler());
  http::RouterGroup api = engine.group("/api");
  if (steps.jwt) api.use(AuthMiddleware());
  if (steps.cors) api.use(CorsMiddleware());

  http::RouterGroup users = api.group("/users");
  users.POST("/wx/login", echo_claims, "wx.WxLogin");
  users.GET("/wx/login", echo_claims, "test.GetLogin");
  users.PUT("/wx/login", echo_claims, "test.PutLogin");
  http::RouterGroup roles = api.group("/roles");
  roles.GET("/", echo_claims, "role.QueryList");
  roles.handle(http::beast_http::verb::options, "/preflight", echo_claims, "test.Preflight");
  http::RouterGroup files = api.group("/files");
  files.DELETE("/:file_id", echo_claims, "file.Delete");
  engine.GET("/api/files/:file_id", echo_claims, "file.Download");
}

// A self-signed certificate and key in a folder of their own.
class SelfSignedPair {
 public:
  SelfSignedPair()
      : folder_(std::filesystem::temp_directory_path() /
                ("vantro-cert-" + vantro::testing::random_suffix())) {
    vantro::testing::run_command(
        fmt::format("{}/scripts/cert {} {}", VANTRO_SOURCE_DIR, key_file(), certificate_file()));
  }
  ~SelfSignedPair() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  SelfSignedPair(const SelfSignedPair&) = delete;
  SelfSignedPair& operator=(const SelfSignedPair&) = delete;

  std::string key_file() const { return (folder_ / "server.key").string(); }
  std::string certificate_file() const { return (folder_ / "server.pem").string(); }
  http::TlsFiles files() const { return {certificate_file(), key_file()}; }

 private:
  std::filesystem::path folder_;
};

class ServedApi {
 public:
  // `tls` serves HTTPS with those files; the HTTPS rule is on only when `steps.tls`.
  explicit ServedApi(Steps steps, const std::optional<http::TlsFiles>& tls = std::nullopt)
      : engine_(http::Engine::with_default_steps(log_.sink())) {
    arrange_routes(*engine_, steps);
    served_.emplace(*engine_, tls);
  }

  std::uint16_t port() const { return served_->port(); }
  HttpClient client() const { return served_->client(); }
  const vantro::testing::EngineLog& log() const { return log_; }

 private:
  vantro::testing::EngineLog log_;
  std::unique_ptr<http::Engine> engine_;
  std::optional<vantro::testing::ServedEngine> served_;
};

// A token of user 7 named abc, issued at `issued_at` (Unix seconds) with `key`.
inline std::string token_issued_at(std::int64_t issued_at, std::string_view key = kSigningKey) {
  static std::int64_t clock_reading = 0;
  clock_reading = issued_at;
  jwt::set_signing_key(std::string(key));
  jwt::set_now_seconds([] { return clock_reading; });
  auto token = jwt::CreateToken(7, "abc");
  jwt::set_now_seconds(nullptr);
  jwt::set_signing_key(std::string(kSigningKey));
  if (!token) throw std::runtime_error(token.error());
  return *token;
}

// A token that verifies now.
inline std::string valid_token() {
  return token_issued_at(jwt::now_seconds());
}

// The response headers whose names start with `prefix` (letter case ignored).
inline std::vector<std::string> header_names_starting(const HttpResponse& response,
                                                      std::string_view prefix) {
  std::vector<std::string> names;
  for (const auto& [name, value] : response.headers) {
    if (boost::algorithm::istarts_with(name, prefix)) names.push_back(name);
  }
  return names;
}

}  // namespace vantro::middleware::testing
