// The token payload: who the token speaks for, and the registered claims of RFC 7519.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vantro::middleware::jwt {

// Registered claims; a text left empty or a time left 0 is not set. Times are Unix seconds.
struct RegisteredClaims {
  std::string Audience;        // aud
  std::int64_t ExpiresAt = 0;  // exp
  std::string ID;              // jti
  std::int64_t IssuedAt = 0;   // iat
  std::string Issuer;          // iss
  std::int64_t NotBefore = 0;  // nbf
  std::string Subject;         // sub
};

struct Claims {
  std::string Username;  // username
  std::int32_t ID = 0;   // id
  jwt::RegisteredClaims RegisteredClaims;
};

// The payload JSON: username and id, then each registered claim that is set, in the order of
// the records above. Texts are escaped as every JSON this service writes ("<" as \u003c ...).
std::string claims_to_json(const Claims& claims);

// Reads a payload JSON object. Keys match exactly, else without regard to letter case; other
// keys are ignored and null leaves a claim unset. A claim of the wrong JSON kind (a fractional
// or out-of-range number, a text where a number belongs) fails.
std::expected<Claims, std::string> claims_from_json(std::string_view json);

// The claims in source-like form for trace lines: Claims{Username:"abc", ID:7, ...}.
std::string describe_claims(const Claims& claims);

}  // namespace vantro::middleware::jwt
