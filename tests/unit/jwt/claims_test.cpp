#include "middleware/jwt/claims.hpp"

#include <gtest/gtest.h>

namespace vantro::middleware::jwt {
namespace {

Claims full_claims() {
  Claims claims;
  claims.Username = "abc";
  claims.ID = 7;
  claims.RegisteredClaims = {.Audience = "app",
                             .ExpiresAt = 1714540029,
                             .ID = "j1",
                             .IssuedAt = 1714453629,
                             .Issuer = "vantro",
                             .NotBefore = 1714453600,
                             .Subject = "s"};
  return claims;
}

TEST(ClaimsTest, JsonWritesSetClaimsInRecordOrder) {
  EXPECT_EQ(claims_to_json(full_claims()),
            R"({"username":"abc","id":7,"aud":"app","exp":1714540029,"jti":"j1",)"
            R"("iat":1714453629,"iss":"vantro","nbf":1714453600,"sub":"s"})");
  EXPECT_EQ(claims_to_json(Claims{}), R"({"username":"","id":0})");
}

TEST(ClaimsTest, JsonRoundTrip) {
  const Claims read = claims_from_json(claims_to_json(full_claims())).value();
  EXPECT_EQ(describe_claims(read), describe_claims(full_claims()));
}

struct KeyCase {
  std::string json;
  std::string username;
  std::int32_t id;
  std::int64_t exp;
};

TEST(ClaimsTest, KeysMatchExactlyOrWithoutRegardToCase) {
  const KeyCase cases[] = {
      {R"({"username":"a","id":1,"exp":5})", "a", 1, 5},
      {R"({"USERNAME":"a","Id":1,"eXp":5})", "a", 1, 5},
      {R"({"user_name":"a","ids":1,"expires":5})", "", 0, 0},  // near misses are ignored
      {R"({"username":null,"id":null,"exp":null})", "", 0, 0},
      {R"({"id":1,"id":2})", "", 2, 0},  // the last value wins
      {R"({"extra":{"id":9},"id":-3})", "", -3, 0},
  };
  for (const auto& c : cases) {
    const auto claims = claims_from_json(c.json);
    ASSERT_TRUE(claims.has_value()) << c.json << " " << claims.error();
    EXPECT_EQ(claims->Username, c.username) << c.json;
    EXPECT_EQ(claims->ID, c.id) << c.json;
    EXPECT_EQ(claims->RegisteredClaims.ExpiresAt, c.exp) << c.json;
  }
}

TEST(ClaimsTest, DescriptionNamesEveryField) {
  Claims claims;
  claims.Username = "abc";
  claims.ID = 7;
  claims.RegisteredClaims.ExpiresAt = 1714540029;
  claims.RegisteredClaims.IssuedAt = 1714453629;
  EXPECT_EQ(describe_claims(claims),
            R"(Claims{Username:"abc", ID:7, RegisteredClaims:RegisteredClaims{Audience:"", )"
            R"(ExpiresAt:1714540029, ID:"", IssuedAt:1714453629, Issuer:"", NotBefore:0, )"
            R"(Subject:""}})");
}

TEST(ClaimsTest, DescriptionQuotesTextsOnOneLine) {
  Claims claims;
  claims.Username = "a\"b\r\nc\\微";
  EXPECT_TRUE(describe_claims(claims).starts_with(R"(Claims{Username:"a\"b\r\nc\\微", ID:0,)"))
      << describe_claims(claims);
}

}  // namespace
}  // namespace vantro::middleware::jwt
