// The signing methods ("alg" values) that a token header may name.
#pragma once

#include <openssl/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace vantro::middleware::jwt {

// True for every registered method name, also those this service never accepts (none, RS256...).
bool is_known_signing_method(std::string_view alg);

// The digest of an HMAC method (HS256, HS384, HS512); nullptr for every other name.
const EVP_MD* hmac_digest(std::string_view alg);

// The HMAC of `data` under `key`; nullopt if the computation fails.
std::optional<std::string> hmac(const EVP_MD* digest, std::string_view key, std::string_view data);

}  // namespace vantro::middleware::jwt
