// The HTTP client handles of the code-to-session exchanges.
#pragma once

#include <cstddef>

#include "server/platform/handle_pool.hpp"

namespace vantro::server::wx {

// At most this many exchanges run at once; a login past it waits for one to end.
inline constexpr std::size_t kMaxWxExchanges = 16;

// The process's pool of kMaxWxExchanges handles; made on first use and never destroyed,
// since a worker may still be in an exchange while the process ends.
platform::HandlePool& exchange_handles();

}  // namespace vantro::server::wx
