// The token gate's parser (AuthenticateToken), with the service's key and a fixed clock.
// Input: first a token as a client sends it; then the same bytes cut at the first newline into
// a header JSON and a claims JSON, signed with the key.
// Properties: a token that is accepted carries the HMAC of its own text under the key, and its
// claims are those of its payload; a token signed with the key from a header naming an HMAC
// method and valid claims is accepted, and with one byte of its signature changed it is not;
// Base64url text that decodes encodes back to itself.
#include <cstdint>
#include <string>

#include "middleware/jwt/base64url.hpp"
#include "middleware/jwt/claims.hpp"
#include "middleware/jwt/jwt.hpp"
#include "middleware/jwt/signing_method.hpp"
#include "support/input.hpp"
#include "support/property.hpp"

namespace {

namespace jwt = vantro::middleware::jwt;
using vantro::fuzz::require;

constexpr std::string_view kKey = "fuzz_signing_key_of_the_service";
constexpr std::int64_t kNow = 1714453629;

bool same_claims(const jwt::Claims& a, const jwt::Claims& b) {
  return jwt::claims_to_json(a) == jwt::claims_to_json(b);
}

// The signature segment is the HMAC of the text it signs under one of the methods, written
// as the service writes it (its padding may be left on).
bool signed_with_key(std::string_view token) {
  const std::size_t last_dot = token.rfind('.');
  std::string_view segment = token.substr(last_dot + 1);
  segment = segment.substr(0, segment.find_last_not_of('=') + 1);
  for (const std::string_view alg : {"HS256", "HS384", "HS512"}) {
    const auto mac = jwt::hmac(jwt::hmac_digest(alg), kKey, token.substr(0, last_dot));
    if (mac && jwt::base64url_encode(*mac) == segment) return true;
  }
  return false;
}

void check_received(std::string_view token) {
  const auto claims = jwt::AuthenticateToken(token);
  if (!claims) return;
  require(signed_with_key(token), "an accepted token carries the HMAC of its text");
  const std::size_t first_dot = token.find('.');
  const std::size_t last_dot = token.rfind('.');
  const auto payload = jwt::base64url_decode(token.substr(first_dot + 1, last_dot - first_dot - 1));
  require(payload.has_value(), "an accepted token's payload is Base64url");
  const auto read = jwt::claims_from_json(*payload);
  require(read.has_value() && same_claims(*read, *claims), "the claims are the payload's");
}

// The "alg" a header JSON names when it is an HMAC method; empty otherwise.
std::string hmac_alg_of(std::string_view header) {
  for (const std::string_view alg : {"HS256", "HS384", "HS512"}) {
    if (header == R"({"alg":")" + std::string(alg) + R"("})") return std::string(alg);
  }
  return {};
}

void check_signed(std::string_view header, std::string_view payload) {
  const std::string alg = hmac_alg_of(header);
  const std::string signed_text =
      jwt::base64url_encode(header) + "." + jwt::base64url_encode(payload);
  const auto mac = jwt::hmac(jwt::hmac_digest(alg.empty() ? "HS256" : alg), kKey, signed_text);
  require(mac.has_value(), "the key signs");
  const std::string token = signed_text + "." + jwt::base64url_encode(*mac);
  const auto claims = jwt::AuthenticateToken(token);
  const auto read = jwt::claims_from_json(payload);
  const auto times_hold = [](const jwt::RegisteredClaims& times) {
    return (times.ExpiresAt == 0 || times.ExpiresAt >= kNow) && times.IssuedAt <= kNow &&
           times.NotBefore <= kNow;
  };
  if (!alg.empty() && read && times_hold(read->RegisteredClaims)) {
    require(claims.has_value(), "a token signed with the key is accepted");
  }
  if (!claims) return;
  std::string forged = token;
  forged.back() = forged.back() == 'A' ? 'B' : 'A';
  require(!jwt::AuthenticateToken(forged), "a changed signature is refused");
}

void check_base64url(std::string_view text) {
  const auto bytes = jwt::base64url_decode(text);
  require(jwt::base64url_decode(jwt::base64url_encode(text)) == std::string(text),
          "Base64url of any bytes decodes to them");
  if (!bytes) return;
  std::string_view unpadded = text.substr(0, text.find_last_not_of('=') + 1);
  require(jwt::base64url_encode(*bytes) == unpadded, "decoded Base64url encodes back to itself");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  jwt::set_signing_key(std::string(kKey));
  jwt::set_now_seconds([] { return kNow; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest = vantro::fuzz::as_text(data, size);
  check_received(rest);
  check_base64url(rest);
  const std::string_view header = vantro::fuzz::take_line(rest);
  check_signed(header, rest);
  return 0;
}
