/*
 * Asks the whitelist first, then verifies the token, and stores the claims only once verification
 * has succeeded.
 */
#include "middleware/auth.hpp"

#include "middleware/jwt/jwt.hpp"
#include "middleware/jwt/whitelist.hpp"

namespace vantro::middleware {

namespace {

void refuse(http::Context& c) {
  c.json(http::beast_http::status::unauthorized, R"({"error":"Unauthorized"})");
  c.abort();
}

}  // namespace

http::HandlerFunc AuthMiddleware() {
  return [](http::Context& c) {
    if (jwt::withinWhiteList(c.path(), c.method_text())) return;
    // Taken whole: a "Bearer " prefix would be read as part of the token and fail to decode.
    const std::string_view token = c.header("Authorization");
    if (token.empty()) return refuse(c);
    auto claims = jwt::AuthenticateToken(token);
    if (!claims) return refuse(c);
    c.set(std::string{kClaimsKey}, std::move(*claims));
  };
}

}  // namespace vantro::middleware
