// The HMAC key that signs and verifies tokens: set once at start, then only read.
#pragma once

#include <cstdint>
#include <string>

namespace vantro::middleware::jwt {

// Takes the key's bytes (the JwtKey setting). Call before serving; the key is never logged.
void set_signing_key(std::string key);

const std::string& signing_key();

// Changes with every set_signing_key (never 0), so that what was verified under one key is
// not taken as verified under the next.
std::uint64_t signing_key_generation();

}  // namespace vantro::middleware::jwt
