// Issuing and checking the service's signed tokens (compact JWS, HMAC).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "middleware/jwt/claims.hpp"
#include "middleware/jwt/signing_key.hpp"
#include "middleware/jwt/token_clock.hpp"

namespace vantro::middleware::jwt {

// How long a token is valid after issue.
inline constexpr std::int64_t kTokenLifetimeSeconds = 24 * 60 * 60;

// A token for user `id` named `username`, signed with HS256, valid for kTokenLifetimeSeconds.
// Its payload holds username, id, exp and iat, in that order.
std::expected<std::string, std::string> CreateToken(std::int32_t id, std::string_view username);

// The claims of a token signed with the signing key (HS256, HS384 or HS512) whose time claims
// hold now; every other text fails. The error text is for tests only: callers answer every
// failure alike and log none. A token that verified is remembered by the thread (its exact
// text, under the current key), so that the next request with it checks only its times.
std::expected<Claims, std::string> AuthenticateToken(std::string_view tokenString);

}  // namespace vantro::middleware::jwt
