#include "middleware/jwt/signing_method.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

namespace vantro::middleware::jwt {

namespace {

// Public-key methods are known so that a token naming one fails as unusable, not as unknown;
// the service signs only with a shared key and so can never verify them.
constexpr std::string_view kKnownMethods[] = {
    "HS256", "HS384", "HS512", "RS256", "RS384", "RS512", "PS256",
    "PS384", "PS512", "ES256", "ES384", "ES512", "EdDSA", "none",
};

struct MacFree {
  void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
  void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};

// Setting an HMAC up (finding the algorithm and the digest by name, hashing the key into its
// pads) costs several times more than the HMAC of a token. Each thread keeps one keyed
// state, for the digest and key it used last; a call with the same pair only restarts it.
class KeyedHmac {
 public:
  ~KeyedHmac() { OPENSSL_cleanse(key_.data(), key_.size()); }

  EVP_MAC_CTX* ready_for(const EVP_MD* digest, std::string_view key) {
    if (context_ && digest == digest_ && key == key_) {
      return EVP_MAC_init(context_.get(), nullptr, 0, nullptr) == 1 ? context_.get() : nullptr;
    }
    OPENSSL_cleanse(key_.data(), key_.size());
    key_.clear();
    digest_ = nullptr;
    static const std::unique_ptr<EVP_MAC, MacFree> algorithm{EVP_MAC_fetch(nullptr, "HMAC", nullptr)};
    if (!algorithm) return nullptr;
    context_.reset(EVP_MAC_CTX_new(algorithm.get()));
    if (!context_) return nullptr;
    std::string digest_name = EVP_MD_get0_name(digest);
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name.data(), 0),
        OSSL_PARAM_construct_end()};
    if (EVP_MAC_init(context_.get(), reinterpret_cast<const unsigned char*>(key.data()),
                     key.size(), params) != 1) {
      context_.reset();
      return nullptr;
    }
    digest_ = digest;
    key_ = key;
    return context_.get();
  }

 private:
  std::unique_ptr<EVP_MAC_CTX, MacFree> context_;
  const EVP_MD* digest_ = nullptr;
  std::string key_;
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
  thread_local KeyedHmac keyed;
  EVP_MAC_CTX* context = keyed.ready_for(digest, key);
  if (context == nullptr) return std::nullopt;
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac;
  std::size_t length = 0;
  if (EVP_MAC_update(context, reinterpret_cast<const unsigned char*>(data.data()), data.size()) !=
          1 ||
      EVP_MAC_final(context, mac.data(), &length, mac.size()) != 1) {
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(mac.data()), length);
}

}  // namespace vantro::middleware::jwt
