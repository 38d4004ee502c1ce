/*
 * Looks up the path in the configured whitelist, then requires the method stored with it to match.
 */
#include "middleware/jwt/whitelist.hpp"

#include "config/config.hpp"

namespace vantro::middleware::jwt {

bool withinWhiteList(std::string_view path, std::string_view method) {
  const auto entry = config::JwtApiAuthWhiteList.find(path);
  return entry != config::JwtApiAuthWhiteList.end() && entry->second == method;
}

}  // namespace vantro::middleware::jwt
