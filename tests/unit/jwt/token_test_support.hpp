// Shared by the token tests: a settable clock and hand-made tokens.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "middleware/jwt/base64url.hpp"
#include "middleware/jwt/jwt.hpp"
#include "middleware/jwt/signing_method.hpp"

namespace vantro::middleware::jwt::testing {

inline constexpr std::string_view kTestKey = "unit_test_signing_key_of_35_letters";
inline constexpr std::int64_t kIssueTime = 1714453629;  // 2024-04-30 05:07:09 UTC

inline std::int64_t fixed_now = kIssueTime;

// Installs the test key and a clock that reads `fixed_now`.
inline void use_fixed_clock(std::int64_t now = kIssueTime) {
  set_signing_key(std::string(kTestKey));
  fixed_now = now;
  set_now_seconds([] { return fixed_now; });
}

// A token of the given header and payload JSON, its signing input taken as written.
inline std::string sign_segments(std::string_view header_segment, std::string_view payload_segment,
                                 std::string_view alg, std::string_view key = kTestKey) {
  std::string token = std::string(header_segment) + "." + std::string(payload_segment);
  const EVP_MD* digest = hmac_digest(alg);
  const std::string signature = digest != nullptr ? *hmac(digest, key, token) : "";
  return token + "." + base64url_encode(signature);
}

inline std::string make_token(std::string_view header_json, std::string_view payload_json,
                              std::string_view alg, std::string_view key = kTestKey) {
  return sign_segments(base64url_encode(header_json), base64url_encode(payload_json), alg, key);
}

inline std::string header_for(std::string_view alg) {
  return R"({"alg":")" + std::string(alg) + R"(","typ":"JWT"})";
}

}  // namespace vantro::middleware::jwt::testing
