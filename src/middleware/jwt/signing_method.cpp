#include "middleware/jwt/signing_method.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>

namespace vantro::middleware::jwt {

namespace {

// Public-key methods are known so that a token naming one fails as unusable, not as unknown;
// the service signs only with a shared key and so can never verify them.
constexpr std::string_view kKnownMethods[] = {
    "HS256", "HS384", "HS512", "RS256", "RS384", "RS512", "PS256",
    "PS384", "PS512", "ES256", "ES384", "ES512", "EdDSA", "none",
};

}  // namespace

bool is_known_signing_method(std::string_view alg) {
  return std::ranges::find(kKnownMethods, alg) != std::end(kKnownMethods);
}

const EVP_MD* hmac_digest(std::string_view alg) {
  if (alg == "HS256") return EVP_sha256();
  if (alg == "HS384") return EVP_sha384();
  if (alg == "HS512") return EVP_sha512();
  return nullptr;
}

std::optional<std::string> hmac(const EVP_MD* digest, std::string_view key, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac;
  unsigned int length = 0;
  const bool done = HMAC(digest, key.data(), static_cast<int>(key.size()),
                         reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         mac.data(), &length) != nullptr;
  if (!done) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(mac.data()), length);
}

}  // namespace vantro::middleware::jwt
