#include "middleware/jwt/claims.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// Every text field, with each ASCII character and a few longer texts, against fmt's own {:?}.
TEST(ClaimsTest, DescriptionQuotesAsTheDebugFormatDoes) {
  std::vector<std::string> texts = {"", "plain ascii", "微信用户", "tab\there", "\x7f:\x7f"};
  for (int c = 0; c < 128; ++c) texts.push_back("a" + std::string(1, static_cast<char>(c)) + "b");
  // Every three-byte sequence around the ideographs copied as they are, and cut ones.
  for (unsigned cp = 0x4D00; cp <= 0xA0FF; ++cp) {
    const std::string utf8{static_cast<char>(0xE0 | (cp >> 12)),
                           static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                           static_cast<char>(0x80 | (cp & 0x3F))};
    texts.push_back("x" + utf8 + "y");
  }
  for (std::string cut : {"\xE4", "\xE4\xB8", "a\xE4\xB8", "\xE4\xB8\x41", "\xE4\x41\x80"}) {
    texts.push_back(cut);
  }
  for (const std::string& text : texts) {
    Claims claims;
    claims.Username = claims.RegisteredClaims.Audience = claims.RegisteredClaims.ID = text;
    claims.RegisteredClaims.Issuer = claims.RegisteredClaims.Subject = text;
    claims.ID = -3;
    claims.RegisteredClaims.NotBefore = 12;
    EXPECT_EQ(describe_claims(claims),
              fmt::format("Claims{{Username:{0:?}, ID:-3, RegisteredClaims:RegisteredClaims{{"
                          "Audience:{0:?}, ExpiresAt:0, ID:{0:?}, IssuedAt:0, Issuer:{0:?}, "
                          "NotBefore:12, Subject:{0:?}}}}}",
                          text));
  }
}

}  // namespace
}  // namespace vantro::middleware::jwt
