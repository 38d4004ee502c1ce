#include <fmt/format.h>

#include "middleware/jwt/claims.hpp"

namespace vantro::middleware::jwt {

std::string describe_claims(const Claims& claims) {
  const RegisteredClaims& r = claims.RegisteredClaims;
  // {:?} quotes texts with their control characters escaped, so a name cannot split the line.
  return fmt::format(
      "Claims{{Username:{:?}, ID:{}, RegisteredClaims:RegisteredClaims{{Audience:{:?}, "
      "ExpiresAt:{}, ID:{:?}, IssuedAt:{}, Issuer:{:?}, NotBefore:{}, Subject:{:?}}}}}",
      claims.Username, claims.ID, r.Audience, r.ExpiresAt, r.ID, r.IssuedAt, r.Issuer, r.NotBefore,
      r.Subject);
}

}  // namespace vantro::middleware::jwt
