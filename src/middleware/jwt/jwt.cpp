/*
 * Issues HMAC-signed tokens and turns incoming ones back into claims. CreateToken joins the
 * encoded header, the encoded claims and a signature over both with dots. AuthenticateToken first
 * looks in this thread's VerifiedTokens and goes through the full verify_token only on a miss;
 * only a success is kept for later calls with the same token. Time limits are checked on both
 * paths. Failures travel as texts in std::expected.
 */
#include "middleware/jwt/jwt.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <boost/json.hpp>
#include <optional>

#include "middleware/jwt/base64url.hpp"
#include "middleware/jwt/signing_method.hpp"
#include "middleware/jwt/verified_tokens.hpp"

namespace vantro::middleware::jwt {

namespace {

// Must name the method that CreateToken signs with, as verification picks the digest from this
// header.
constexpr std::string_view kIssuedHeader = R"({"alg":"HS256","typ":"JWT"})";

using Failure = std::unexpected<std::string>;

// The parts are views into the caller's token and must not outlive it.
struct TokenParts {
  std::string_view header, claims, signature;
  std::string_view signed_text;  // header "." claims, as the signature covers it
};

std::optional<TokenParts> split_token(std::string_view text) {
  if (std::ranges::count(text, '.') != 2) return std::nullopt;
  const std::size_t first = text.find('.');
  const std::size_t second = text.find('.', first + 1);
  // For "a.b.c" the signed text is "a.b": the segments as received, not decoded and encoded again.
  return TokenParts{.header = text.substr(0, first),
                    .claims = text.substr(first + 1, second - first - 1),
                    .signature = text.substr(second + 1),
                    .signed_text = text.substr(0, second)};
}

// The "alg" of a header segment; a failure when the segment is not Base64url of a JSON object.
std::expected<std::string, std::string> read_header_alg(std::string_view segment) {
  const std::optional<std::string> header = base64url_decode(segment);
  if (!header) return Failure("token is malformed: header is not Base64url");
  boost::system::error_code error;
  const boost::json::value parsed = boost::json::parse(*header, error);
  if (error || !parsed.is_object()) {
    return Failure("token is malformed: header is not a JSON object");
  }
  const boost::json::value* alg = parsed.get_object().if_contains("alg");
  if (alg == nullptr || !alg->is_string()) return std::string();  // names no method
  return std::string(alg->get_string());
}

std::expected<Claims, std::string> read_claims(std::string_view segment) {
  const std::optional<std::string> payload = base64url_decode(segment);
  if (!payload) return Failure("token is malformed: claims are not Base64url");
  auto claims = claims_from_json(*payload);
  if (!claims) return Failure("token is malformed: " + claims.error());
  return claims;
}

// No leeway: a token is good up to and including the second of its expiry.
std::expected<void, std::string> check_times(const RegisteredClaims& claims, std::int64_t now) {
  // With now at 100, an expiry of 100 passes and 99 fails; an issue time of 101 fails too.
  if (claims.ExpiresAt != 0 && claims.ExpiresAt < now) return Failure("token is expired");
  if (claims.IssuedAt != 0 && claims.IssuedAt > now) return Failure("token used before issued");
  if (claims.NotBefore != 0 && claims.NotBefore > now) return Failure("token is not valid yet");
  return {};
}

std::expected<void, std::string> check_signature(std::string_view alg, std::string_view signed_text,
                                                 std::string_view signature_segment) {
  // The token itself names the method, so a name without an HMAC digest must stop here, before the
  // key is used.
  const EVP_MD* digest = hmac_digest(alg);
  if (digest == nullptr) return Failure("signing method is not an HMAC method");
  // An empty key would let anyone sign; the gate is never run without one.
  if (signing_key().empty()) return Failure("no signing key");
  const std::optional<std::string> signature = base64url_decode(signature_segment);
  if (!signature) return Failure("token is malformed: signature is not Base64url");
  const std::optional<std::string> expected = hmac(digest, signing_key(), signed_text);
  if (!expected) return Failure("signature could not be computed");
  // Sizes come first because CRYPTO_memcmp reads expected->size() bytes from both sides. Its time
  // does not depend on where the bytes differ, so timing does not reveal how much of a signature
  // was right.
  if (signature->size() != expected->size() ||
      CRYPTO_memcmp(signature->data(), expected->data(), expected->size()) != 0) {
    return Failure("token signature is invalid");
  }
  return {};
}

// The signature is checked last, so the claims are unproven until then and must not be acted on
// earlier. A token that is both expired and wrongly signed reports the expiry.
std::expected<Claims, std::string> verify_token(std::string_view tokenString) {
  const std::optional<TokenParts> parts = split_token(tokenString);
  if (!parts) return Failure("token is malformed: it must have three parts");

  const auto alg = read_header_alg(parts->header);
  if (!alg) return Failure(alg.error());
  auto claims = read_claims(parts->claims);
  if (!claims) return claims;
  if (!is_known_signing_method(*alg)) return Failure("signing method (alg) is unavailable");
  if (auto times = check_times(claims->RegisteredClaims, now_seconds()); !times) {
    return Failure(times.error());
  }
  if (auto signature = check_signature(*alg, parts->signed_text, parts->signature); !signature) {
    return Failure(signature.error());
  }
  return claims;
}

}  // namespace

std::expected<std::string, std::string> CreateToken(std::int32_t id, std::string_view username) {
  Claims claims;
  claims.Username = username;
  claims.ID = id;
  claims.RegisteredClaims.ExpiresAt = now_seconds() + kTokenLifetimeSeconds;
  claims.RegisteredClaims.IssuedAt = now_seconds();

  std::string token = base64url_encode(kIssuedHeader);
  token += '.';
  token += base64url_encode(claims_to_json(claims));
  // token holds header.claims at this point, just what split_token later gives as signed_text.
  const std::optional<std::string> signature = hmac(hmac_digest("HS256"), signing_key(), token);
  if (!signature) return Failure("token could not be signed");
  token += '.';
  token += base64url_encode(*signature);
  return token;
}

std::expected<Claims, std::string> AuthenticateToken(std::string_view tokenString) {
  VerifiedTokens& verified = VerifiedTokens::of_this_thread();
  // Read once, before verification, so that find and keep get the same number; reading it
  // afterwards could file claims checked with an older key under a newer generation.
  const std::uint64_t key_generation = signing_key_generation();
  if (const Claims* known = verified.find(tokenString, key_generation)) {
    // The signature was proven earlier, but time has moved on: a kept token may have expired
    // since.
    if (auto times = check_times(known->RegisteredClaims, now_seconds()); !times) {
      return Failure(times.error());
    }
    return *known;
  }
  auto claims = verify_token(tokenString);
  if (claims) verified.keep(tokenString, key_generation, *claims);
  return claims;
}

}  // namespace vantro::middleware::jwt
