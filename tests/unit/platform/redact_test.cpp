/*
 * Checks that without_secrets() removes each listed secret, plain or percent-encoded, and the
 * value after each listed key, while the key itself and the surrounding text stay.
 */
#include "server/platform/redact.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantro::server::platform {
namespace {

TEST(RedactTest, TakesOutEachSecretAndWhatFollowsEachKey) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // In "secret=s3c" the secret is cut short and no longer matches as a whole, so it is the key
  // that takes it out.
  const Case cases[] = {
      {"Operation timed out after 3001 milliseconds",
       "Operation timed out after 3001 milliseconds"},
      {"POST http://h/wxa/msg_sec_check?access_token=tok+en/1 refused",
       "POST http://h/wxa/msg_sec_check?access_token= refused"},
      {"cut short: ?access_token=tok", "cut short: ?access_token="},
      {"encoded tok%2Ben%2F1 and bare tok+en/1 and the s3cr3t", "encoded  and bare  and the "},
      {R"({"secret":"s3cr3t"} appid=a&secret=s3c)", R"({"secret":""} appid=a&secret=)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(without_secrets(c.text, {"s3cr3t", "tok+en/1"}, {"secret=", "access_token="}),
              c.expected)
        << c.text;
  }
}

// An empty string matches at every position, so it has to be skipped.
TEST(RedactTest, AnEmptySecretTakesNothingOut) {
  EXPECT_EQ(without_secrets("a b", {"", ""}, {}), "a b");
}

}  // namespace
}  // namespace vantro::server::platform
