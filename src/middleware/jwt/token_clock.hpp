// The clock that token times are read from, in whole Unix seconds; tests replace it.
#pragma once

#include <cstdint>

namespace vantro::middleware::jwt {

using NowSeconds = std::int64_t (*)();

// The process clock, unless a test installed another one.
std::int64_t now_seconds();

// Installs `clock` (nullptr restores the process clock). Set before tokens are made or checked.
void set_now_seconds(NowSeconds clock);

}  // namespace vantro::middleware::jwt
