#include "middleware/jwt/signing_method.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace vantro::middleware::jwt {
namespace {

std::string hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char c : bytes) {
    text += kDigits[c >> 4];
    text += kDigits[c & 0xF];
  }
  return text;
}

struct HmacCase {
  const char* alg;
  std::string key;
  std::string data;
  const char* mac;  // hexadecimal
};

// RFC 4231, test cases 1 and 2, and a key longer than the digest's block (test case 6).
const HmacCase kCases[] = {
    {"HS256", std::string(20, '\x0b'), "Hi There",
     "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {"HS384", std::string(20, '\x0b'), "Hi There",
     "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59c"
     "faea9ea9076ede7f4af152e8b2fa9cb6"},
    {"HS512", "Jefe", "what do ya want for nothing?",
     "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
     "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
    {"HS256", "Jefe", "what do ya want for nothing?",
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    {"HS256", std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
};

// Each thread keeps its last keyed state: changing the digest or the key between calls, and
// going back to an earlier pair, must give each pair's own MAC.
TEST(SigningMethodTest, HmacMatchesReferenceAcrossDigestAndKeyChanges) {
  for (int round = 0; round < 2; ++round) {
    for (const HmacCase& c : kCases) {
      const auto mac = hmac(hmac_digest(c.alg), c.key, c.data);
      ASSERT_TRUE(mac.has_value()) << c.alg;
      EXPECT_EQ(hex(*mac), c.mac) << c.alg << " key of " << c.key.size() << " bytes";
    }
  }
}

TEST(SigningMethodTest, SamePairTwiceAndOnAnotherThread) {
  const HmacCase& c = kCases[0];
  EXPECT_EQ(hex(*hmac(hmac_digest(c.alg), c.key, c.data)), c.mac);
  EXPECT_EQ(hex(*hmac(hmac_digest(c.alg), c.key, c.data)), c.mac);
  std::string other;
  std::thread([&] { other = hex(*hmac(hmac_digest(c.alg), c.key, c.data)); }).join();
  EXPECT_EQ(other, c.mac);
}

}  // namespace
}  // namespace vantro::middleware::jwt
