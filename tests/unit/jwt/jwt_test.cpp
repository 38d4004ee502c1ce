#include "middleware/jwt/jwt.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <vector>

#include "unit/jwt/token_test_support.hpp"

namespace vantro::middleware::jwt {
namespace {

using testing::header_for;
using testing::kIssueTime;
using testing::make_token;
using testing::sign_segments;

class TokenTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::use_fixed_clock(); }
  void TearDown() override { set_now_seconds(nullptr); }

  static void set_now(std::int64_t now) { testing::fixed_now = now; }
};

std::string payload_of(std::string_view token) {
  const std::size_t first = token.find('.');
  const std::size_t second = token.find('.', first + 1);
  return base64url_decode(token.substr(first + 1, second - first - 1)).value();
}

std::string standard_payload(std::int64_t exp, std::int64_t iat) {
  return fmt::format(R"({{"username":"abc","id":7,"exp":{},"iat":{}}})", exp, iat);
}

TEST_F(TokenTest, NewTokenHasTheFixedHeaderAndPayloadLayout) {
  const std::string token = CreateToken(7, "abc").value();
  EXPECT_EQ(base64url_decode(token.substr(0, token.find('.'))), R"({"alg":"HS256","typ":"JWT"})");
  EXPECT_EQ(payload_of(token), R"({"username":"abc","id":7,"exp":1714540029,"iat":1714453629})");
  EXPECT_EQ(token.find('='), std::string::npos);
}

TEST_F(TokenTest, UserNameIsEscapedInThePayload) {
  const std::string token = CreateToken(8, "<b>&\"微信用户\"").value();
  EXPECT_EQ(payload_of(token),
            R"({"username":"\u003cb\u003e\u0026\"微信用户\"","id":8,"exp":1714540029,)"
            R"("iat":1714453629})");
  EXPECT_EQ(AuthenticateToken(token).value().Username, "<b>&\"微信用户\"");
}

TEST_F(TokenTest, PayloadOnTheProcessClockHasFourKeysADayApart) {
  set_now_seconds(nullptr);
  const boost::json::object payload =
      boost::json::parse(payload_of(CreateToken(7, "abc").value())).as_object();
  std::vector<std::string> keys;
  for (const auto& member : payload) keys.emplace_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"username", "id", "exp", "iat"}));
  const std::int64_t lifetime = payload.at("exp").as_int64() - payload.at("iat").as_int64();
  EXPECT_TRUE(lifetime == 86400 || lifetime == 86399) << lifetime;
}

TEST_F(TokenTest, AcceptedUpToTheSecondOfExpiry) {
  const std::string token = CreateToken(7, "abc").value();
  for (std::int64_t now : {kIssueTime, kIssueTime + 86399, kIssueTime + 86400}) {
    set_now(now);
    const auto claims = AuthenticateToken(token);
    ASSERT_TRUE(claims.has_value()) << now << " " << claims.error();
    EXPECT_EQ(claims->ID, 7);
    EXPECT_EQ(claims->Username, "abc");
    EXPECT_EQ(claims->RegisteredClaims.ExpiresAt, kIssueTime + 86400);
    EXPECT_EQ(claims->RegisteredClaims.IssuedAt, kIssueTime);
  }
  for (std::int64_t now : {kIssueTime + 86401, kIssueTime + 10 * 86400}) {
    set_now(now);
    EXPECT_FALSE(AuthenticateToken(token).has_value()) << now;
  }
}

struct TimeCase {
  std::string payload;
  bool accepted;
};

TEST_F(TokenTest, TimeClaimsAreCheckedWithoutLeeway) {
  const TimeCase cases[] = {
      {standard_payload(kIssueTime + 100, kIssueTime + 1), false},  // issued one second ahead
      {standard_payload(kIssueTime + 100, kIssueTime), true},
      {fmt::format(R"({{"id":7,"nbf":{}}})", kIssueTime + 1), false},  // not valid yet
      {fmt::format(R"({{"id":7,"nbf":{}}})", kIssueTime), true},
      {fmt::format(R"({{"id":7,"exp":{}}})", kIssueTime - 1), false},
      {R"({"id":7})", true},                          // no time claims at all
      {R"({"id":7,"exp":0,"iat":0,"nbf":0})", true},  // 0 means not set
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AuthenticateToken(make_token(header_for("HS256"), c.payload, "HS256")).has_value(),
              c.accepted)
        << c.payload;
  }
}

struct AlgorithmCase {
  std::string header;
  std::string signing_alg;  // the HMAC used for the signature, empty for none
  bool accepted;
};

TEST_F(TokenTest, OnlyHmacMethodsWithTheRightSignaturePass) {
  const AlgorithmCase cases[] = {
      {header_for("HS256"), "HS256", true},
      {header_for("HS384"), "HS384", true},
      {header_for("HS512"), "HS512", true},
      {header_for("HS512"), "HS256", false},  // signature of another method
      {header_for("none"), "", false},
      {header_for("none"), "HS256", false},
      {header_for("RS256"), "HS256", false},
      {header_for("ES256"), "HS256", false},
      {header_for("EdDSA"), "HS256", false},
      {header_for("hs256"), "HS256", false},  // names are exact
      {header_for("HS1"), "HS256", false},
      {R"({"typ":"JWT"})", "HS256", false},
      {R"({"alg":256})", "HS256", false},
  };
  const std::string payload = standard_payload(kIssueTime + 60, kIssueTime);
  for (const auto& c : cases) {
    const std::string token = make_token(c.header, payload, c.signing_alg);
    EXPECT_EQ(AuthenticateToken(token).has_value(), c.accepted) << c.header << " " << token;
  }
}

TEST_F(TokenTest, MalformedTextsAreRefused) {
  const std::string good = CreateToken(7, "abc").value();
  const std::string header = good.substr(0, good.find('.'));
  const std::string payload = base64url_encode(standard_payload(kIssueTime + 60, kIssueTime));
  ASSERT_TRUE(AuthenticateToken(good).has_value());
  const std::string cases[] = {
      "",
      "abc",
      "..",
      header + "." + payload,                         // two parts
      good + ".",                                     // four parts
      good + "." + good.substr(good.rfind('.') + 1),  // four parts
      "Bearer " + good,
      "bearer " + good,
      " " + good,
      good + "\n",
      sign_segments("@@@", payload, "HS256"),                          // header not Base64url
      sign_segments(header, payload + "!", "HS256"),                   // claims not Base64url
      sign_segments(base64url_encode("{\"alg\":"), payload, "HS256"),  // header not JSON
      make_token(R"(["HS256"])", standard_payload(0, 0), "HS256"),     // header not an object
      make_token(header_for("HS256"), "[7]", "HS256"),                 // claims not an object
      make_token(header_for("HS256"), "{\"id\":7", "HS256"),           // claims cut short
      good.substr(0, good.rfind('.') + 1) + "*" + good.substr(good.rfind('.') + 1),
  };
  for (const auto& text : cases) EXPECT_FALSE(AuthenticateToken(text).has_value()) << text;
}

TEST_F(TokenTest, ClaimsOfTheWrongKindAreRefused) {
  const std::string cases[] = {
      R"({"id":7,"exp":1714453689.5})",
      R"({"id":7,"exp":1714453689.0})",
      R"({"id":7,"exp":1.714453689e9})",
      R"({"id":7,"exp":"1714453689"})",
      R"({"id":7,"exp":18446744073709551615})",
      R"({"id":2147483648})",
      R"({"id":-2147483649})",
      R"({"id":7.0})",
      R"({"id":"7"})",
      R"({"username":7})",
      R"({"aud":["a","b"]})",
      R"({"ID":true})",  // matched to id without regard to case, and still checked
  };
  for (const auto& payload : cases) {
    EXPECT_FALSE(AuthenticateToken(make_token(header_for("HS256"), payload, "HS256")).has_value())
        << payload;
  }
}

TEST_F(TokenTest, WrongSignaturesAreRefused) {
  const std::string payload = standard_payload(kIssueTime + 60, kIssueTime);
  const std::string good = make_token(header_for("HS256"), payload, "HS256");
  ASSERT_TRUE(AuthenticateToken(good).has_value());
  std::string flipped = good;
  flipped.back() = flipped.back() == 'A' ? 'B' : 'A';
  const std::string other =
      make_token(header_for("HS256"), standard_payload(kIssueTime + 60, kIssueTime - 1), "HS256");
  const std::string others_claims_with_good_signature =
      other.substr(0, other.rfind('.')) + good.substr(good.rfind('.'));
  const std::string cases[] = {
      make_token(header_for("HS256"), payload, "HS256", "another_key"),
      make_token(header_for("HS256"), payload, "HS256", ""),
      flipped,
      good.substr(0, good.size() - 2),      // signature cut short
      good.substr(0, good.rfind('.') + 1),  // no signature
      others_claims_with_good_signature,
  };
  for (const auto& token : cases) EXPECT_FALSE(AuthenticateToken(token).has_value()) << token;
}

// An HS256 signature is 32 bytes: its last character carries 4 bits of it and 2 unused bits.
// The same bytes written with those bits set are not the text that was signed.
TEST_F(TokenTest, ASignatureWrittenWithItsUnusedBitsSetIsRefused) {
  const std::string payload = standard_payload(kIssueTime + 60, kIssueTime);
  const std::string good = make_token(header_for("HS256"), payload, "HS256");
  ASSERT_TRUE(AuthenticateToken(good).has_value());
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const std::size_t last = kAlphabet.find(good.back());
  ASSERT_EQ(last % 4, 0u);
  for (std::size_t unused = 1; unused < 4; ++unused) {
    std::string rewritten = good;
    rewritten.back() = kAlphabet[last + unused];
    EXPECT_FALSE(AuthenticateToken(rewritten).has_value()) << rewritten;
  }
}

TEST_F(TokenTest, SegmentsMayCarryTheirPadding) {
  // {"id":7} encodes to 11 characters, so its segment takes one "=".
  const std::string payload = base64url_encode(R"({"id":7})");
  ASSERT_EQ(payload.size() % 4, 3u);
  const std::string header = base64url_encode(header_for("HS256"));
  const std::string padded = sign_segments(header, payload + "=", "HS256");
  EXPECT_EQ(AuthenticateToken(padded + "=").value().ID, 7);
  EXPECT_FALSE(AuthenticateToken(sign_segments(header, payload + "==", "HS256")).has_value());
}

// A token verified once is remembered by its exact text: what depends on the clock or the key
// is checked again on every use, and no other text is taken for it.
TEST_F(TokenTest, ARememberedTokenIsStillCheckedForItsTimesAndKey) {
  const std::string token = CreateToken(7, "abc").value();
  ASSERT_TRUE(AuthenticateToken(token).has_value());
  set_now(kIssueTime + kTokenLifetimeSeconds + 1);
  EXPECT_EQ(AuthenticateToken(token).error(), "token is expired");
  set_now(kIssueTime);
  EXPECT_EQ(AuthenticateToken(token).value().ID, 7);
  set_signing_key("another_key");
  EXPECT_EQ(AuthenticateToken(token).error(), "token signature is invalid");
  set_signing_key(std::string(testing::kTestKey));
  EXPECT_EQ(AuthenticateToken(token).value().ID, 7);
}

TEST_F(TokenTest, ManyRememberedTokensKeepTheirOwnClaims) {
  std::vector<std::string> tokens;
  for (int id = 1; id <= 200; ++id)
    tokens.push_back(CreateToken(id, fmt::format("u{}", id)).value());
  for (int round = 0; round < 2; ++round) {
    for (int id = 1; id <= 200; ++id) {
      const std::string& token = tokens[id - 1];
      const Claims claims = AuthenticateToken(token).value();
      EXPECT_EQ(claims.ID, id);
      EXPECT_EQ(claims.Username, fmt::format("u{}", id));
      // The same claims with another user's signature, and a signature one letter off.
      const std::string& other = tokens[id % 200];
      std::string flipped = token;
      flipped[flipped.rfind('.') + 5] ^= 1;
      EXPECT_FALSE(
          AuthenticateToken(token.substr(0, token.rfind('.')) + other.substr(other.rfind('.')))
              .has_value());
      EXPECT_FALSE(AuthenticateToken(flipped).has_value()) << flipped;
    }
  }
}

TEST_F(TokenTest, NothingVerifiesWithoutASigningKey) {
  set_signing_key("");
  const std::string token = CreateToken(7, "abc").value();  // signed with the empty key
  EXPECT_FALSE(AuthenticateToken(token).has_value());
}

}  // namespace
}  // namespace vantro::middleware::jwt
