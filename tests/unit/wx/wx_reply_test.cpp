/*
 * Checks how parse_wx_reply turns a raw response body into a WxHttpReply. One table covers
 * well-formed objects, where each key is judged separately and a bad value costs only its own
 * field. The other covers bodies that fail as a whole and must give a default reply. Both tests
 * compare whole structs, so a stray value in another field also fails.
 */
#include <gtest/gtest.h>

#include <string>

#include "server/wx/code_exchange.hpp"

namespace vantro::server::wx {
namespace {

struct ReplyCase {
  std::string body;
  // Filled by position: errcode, errmsg, openid, session_key. Reordering the struct's members
  // would break the rows.
  WxHttpReply expected;
};

TEST(WxReplyTest, ReadsEachKeyOfTheRightKindAndIgnoresTheRest) {
  // 1e3 is expected to give 0, not 1000: a whole number in exponent form still counts as the wrong
  // kind.
  const ReplyCase cases[] = {
      {R"({"openid":"o1","session_key":"sk1","errcode":0,"errmsg":"ok"})", {0, "ok", "o1", "sk1"}},
      {R"({"errcode":40029,"errmsg":"invalid code"})", {40029, "invalid code", "", ""}},
      {R"({"openid":"o2","errcode":40163,"errmsg":"code been used"})",
       {40163, "code been used", "o2", ""}},
      // A value of the wrong kind leaves its field empty; the other keys are still read.
      {R"({"errcode":"x","errmsg":"ok","openid":"o3"})", {0, "ok", "o3", ""}},
      {R"({"openid":123,"session_key":"sk4"})", {0, "", "", "sk4"}},
      {R"({"openid":null,"errmsg":["a"],"session_key":{"k":1}})", {0, "", "", ""}},
      {R"({"errcode":1.5,"openid":"o5"})", {0, "", "o5", ""}},
      {R"({"errcode":1e3,"openid":"o6"})", {0, "", "o6", ""}},
      {R"({"errcode":true,"openid":"o7"})", {0, "", "o7", ""}},
      // errcode is 32 bits: a number outside is the wrong kind.
      {R"({"errcode":2147483648,"openid":"o8"})", {0, "", "o8", ""}},
      {R"({"errcode":-2147483648})", {-2147483647 - 1, "", "", ""}},
      {R"({"errcode":2147483647})", {2147483647, "", "", ""}},
      {R"({"errcode":-1,"errmsg":"system error"})", {-1, "system error", "", ""}},
      // Unknown keys, nesting and escapes.
      {R"({"unionid":"u","extra":{"a":[1,2,{"openid":"inner"}]},"openid":"o\u0041"})",
       {0, "", "oA", ""}},
      {R"( {"openid" : "o9"} )", {0, "", "o9", ""}},
      {"{}", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_wx_reply(c.body), c.expected) << c.body;
}

// Fields read before a syntax error must not leak out: {"openid":"o1"} trailing gives an empty
// openid, not "o1".
TEST(WxReplyTest, ABodyThatIsNotAJsonObjectReadsAsEmpty) {
  const std::string bodies[] = {
      "",
      "<html><body>bad gateway</body></html>",
      R"({"openid":"o1")",
      R"({"openid":"o1"} trailing)",
      R"({"openid":"o1",})",
      R"(["openid","o1"])",
      R"("o1")",
      "null",
      "42",
  };
  // This equals the result for {}, so the reply alone cannot tell a broken body from an empty
  // object.
  for (const auto& body : bodies) EXPECT_EQ(parse_wx_reply(body), WxHttpReply{}) << body;
}

}  // namespace
}  // namespace vantro::server::wx
