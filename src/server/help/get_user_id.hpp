// The caller of a request, from the claims the token gate stored.
#pragma once

#include <cstdint>
#include <optional>

#include "http/context.hpp"

namespace vantro::server::help {

// The caller's user id, or none. With UseDefaultUserId on, a request without claims is
// served as DefaultUserId.
std::optional<std::int32_t> GetUserId(const http::Context& c);

}  // namespace vantro::server::help
