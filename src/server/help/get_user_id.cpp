#include "server/help/get_user_id.hpp"

#include "config/config.hpp"
#include "logger/log.hpp"
#include "middleware/auth.hpp"
#include "middleware/jwt/claims.hpp"

namespace vantro::server::help {

std::optional<std::int32_t> GetUserId(const http::Context& c) {
  using middleware::jwt::Claims;
  const Claims* claims = c.get_as<Claims>(middleware::kClaimsKey);
  // Described only for a line that is written: this runs on every authenticated request.
  if (logger::Server().enabled(logger::kTrace)) {
    logger::trace("GetUserInfo, path:{},method:{},user v:{}", c.path(), c.method_text(),
                  claims ? middleware::jwt::describe_claims(*claims) : "<nil>");
  }
  if (claims) return claims->ID;
  if (config::UseDefaultUserId) return config::DefaultUserId;
  return std::nullopt;
}

}  // namespace vantro::server::help
