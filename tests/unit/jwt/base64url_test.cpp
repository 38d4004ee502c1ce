#include "middleware/jwt/base64url.hpp"

#include <gtest/gtest.h>

#include <random>

namespace vantro::middleware::jwt {
namespace {

struct Base64Case {
  std::string text;
  std::string bytes;
};

TEST(Base64urlTest, EncodesWithoutPadding) {
  const Base64Case cases[] = {
      {"", ""},        {"Zg", "f"},         {"Zm8", "fo"},
      {"Zm9v", "foo"}, {"-_8", "\xfb\xff"}, {"_-A", "\xff\xe0"},
  };
  for (const auto& c : cases) EXPECT_EQ(base64url_encode(c.bytes), c.text) << c.text;
}

TEST(Base64urlTest, DecodesWithOrWithoutPadding) {
  const Base64Case cases[] = {
      {"", ""},       {"Zg", "f"},     {"Zg=", "f"},        {"Zg==", "f"},      {"Zm8", "fo"},
      {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"-_8", "\xfb\xff"}, {"Zm9vYg", "foob"},
  };
  for (const auto& c : cases) EXPECT_EQ(base64url_decode(c.text), c.bytes) << c.text;
}

TEST(Base64urlTest, RefusesWhatIsNotBase64url) {
  const std::string cases[] = {
      "Z",    "Zm9vY", "=",     "Zg===", "Zm9v=",  "Zm8==",
      "Zm+v", "Zm/v",  "Zm9 v", "Z=g",   "Zm9v\n", std::string("Zm\0v", 4),
  };
  for (const auto& text : cases) EXPECT_FALSE(base64url_decode(text).has_value()) << text;
}

// "Zh" and "Zg" would both read as "f" if the bits past the last byte were ignored; a token
// whose signature segment was rewritten that way must not verify.
TEST(Base64urlTest, RefusesSetBitsPastTheLastByte) {
  const std::string cases[] = {"Zh", "Zh=", "Zh==", "Zm9", "Zm-", "11", "-_9", "AB", "AAB"};
  for (const auto& text : cases) EXPECT_FALSE(base64url_decode(text).has_value()) << text;
  EXPECT_EQ(base64url_decode("AA"), std::string(1, '\0'));
  EXPECT_EQ(base64url_decode("AAA"), std::string(2, '\0'));
}

TEST(Base64urlTest, LongInputsRoundTrip) {
  std::mt19937 generator(42);
  for (std::size_t size : {0u, 1u, 12287u, 12288u, 12289u, 100000u}) {
    std::string bytes(size, '\0');
    for (char& b : bytes) b = static_cast<char>(generator());
    const std::string text = base64url_encode(bytes);
    EXPECT_EQ(text.size(), (size * 4 + 2) / 3) << size;
    EXPECT_EQ(base64url_decode(text), bytes) << size;
  }
}

}  // namespace
}  // namespace vantro::middleware::jwt
