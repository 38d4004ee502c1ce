// The token gate of the /api group.
#pragma once

#include <string_view>

#include "http/context.hpp"

namespace vantro::middleware {

// Where the gate stores the verified claims for the handlers.
inline constexpr std::string_view kClaimsKey = "user";

// Whitelisted path and method pass at once; otherwise the bare token in "Authorization" must
// verify, and its claims are stored under "user". Any failure: 401 {"error":"Unauthorized"}.
http::HandlerFunc AuthMiddleware();

}  // namespace vantro::middleware
