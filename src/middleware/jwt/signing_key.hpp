// The HMAC key that signs and verifies tokens: set once at start, then only read.
#pragma once

#include <string>

namespace vantro::middleware::jwt {

// Takes the key's bytes (the JwtKey setting). Call before serving; the key is never logged.
void set_signing_key(std::string key);

const std::string& signing_key();

}  // namespace vantro::middleware::jwt
