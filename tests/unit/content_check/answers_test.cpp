/*
 * Checks the JSON exchanged with the platform: the request bodies for a token and for a text
 * check, and the readers that turn an answer into a value or an error text. Bodies are compared as
 * parsed JSON, so the order of the keys does not matter. The readers run over tables whose rows
 * hold an answer and either the value or the exact error expected. An errcode other than 0 is an
 * error when reading a token, but a value when reading a check, left to the caller to act on.
 */
#include "server/content_check/answers.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <optional>
#include <string>

namespace vantro::server::contentcheck {
namespace {

using namespace std::chrono_literals;

// The quote inside the secret must be escaped in the body, or the body would not parse.
TEST(TokenRequestTest, CarriesTheGrantTypeAndTheCredentials) {
  EXPECT_EQ(boost::json::parse(token_request_body("wx-id", "s\"cret")),
            boost::json::parse(
                R"({"grant_type":"client_credential","appid":"wx-id","secret":"s\"cret"})"));
}

TEST(TokenAnswerTest, ATokenWithAPositiveLifeOrWhyNot) {
  struct Case {
    std::string body;
    // Empty in the rows that expect an error; only those rows use the error text.
    std::optional<FetchedToken> token;
    std::string error;
  };
  // An errcode of 0 beside a token is no error. A life that is 0, missing or written as text gives
  // the same message as an empty token: "7200" in quotes is not converted.
  const Case cases[] = {
      {R"({"access_token":"T0KEN-value","expires_in":7200})", FetchedToken{"T0KEN-value", 7200s},
       ""},
      {R"({"errcode":0,"access_token":"T0KEN-value","expires_in":60})",
       FetchedToken{"T0KEN-value", 60s}, ""},
      {R"({"errcode":40013,"errmsg":"invalid appid"})", std::nullopt,
       "errcode:40013,errmsg:invalid appid"},
      {R"({"access_token":"","expires_in":7200})", std::nullopt,
       "the answer has no access_token with a positive expires_in"},
      {R"({"access_token":"T0KEN-value","expires_in":0})", std::nullopt,
       "the answer has no access_token with a positive expires_in"},
      {R"({"access_token":"T0KEN-value","expires_in":"7200"})", std::nullopt,
       "the answer has no access_token with a positive expires_in"},
      {R"({"access_token":"T0KEN-value"})", std::nullopt,
       "the answer has no access_token with a positive expires_in"},
      {"<html>busy</html>", std::nullopt, "the answer is not a JSON object"},
      {"[]", std::nullopt, "the answer is not a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const auto read = read_token_answer(c.body);
    if (c.token) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(read->token, c.token->token);
      EXPECT_EQ(read->expires_in, c.token->expires_in);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.error);
      // Several refused answers do carry the token, such as the one with expires_in 0, and the
      // error text must not repeat it.
      EXPECT_EQ(read.error().find("T0KEN-value"), std::string::npos);
    }
  }
}

// The label is written under the key the call names, such as "title" or "nickname". A call with
// neither adds no member: the first row would fail on one, since the whole objects are compared.
TEST(CheckRequestTest, CarriesTheTextSceneVersionOpenIdAndLabel) {
  struct Case {
    Call call;
    Scene scene;
    std::string expected;
  };
  const Case cases[] = {
      {{.content = "hello"},
       Scene::kComment,
       R"({"content":"hello","version":2,"scene":2,"openid":"oid"})"},
      {{.content = "body", .label_key = "title", .label = "head"},
       Scene::kForum,
       R"({"content":"body","version":2,"scene":3,"openid":"oid","title":"head"})"},
      {{.content = "名字", .label_key = "nickname", .label = "名字"},
       Scene::kProfile,
       R"({"content":"名字","version":2,"scene":1,"openid":"oid","nickname":"名字"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(boost::json::parse(check_request_body(c.call, c.scene, "oid")),
              boost::json::parse(c.expected));
  }
}

TEST(CheckAnswerTest, ReadsTheVerdictOrSaysWhatIsWrong) {
  struct Case {
    std::string body;
    std::optional<CheckAnswer> answer;
    std::string error;
  };
  // Builds the expected value of a row; the texts are taken by value and moved in.
  const auto answer = [](std::int64_t errcode, std::string errmsg, Suggest suggest,
                         std::int64_t label, std::string trace_id) {
    return CheckAnswer{errcode, std::move(errmsg), suggest, label, std::move(trace_id)};
  };
  // With errcode 42001 no result is needed, and suggest stays kPass with label 0, so a caller must
  // look at errcode before the verdict. With errcode 0 the result, a known suggest and a whole
  // label are all required, while errmsg and trace_id may be missing and read as empty. Members
  // not asked for, such as detail, are ignored.
  const Case cases[] = {
      {R"({"errcode":0,"errmsg":"ok","result":{"suggest":"pass","label":100},"trace_id":"t1"})",
       answer(0, "ok", Suggest::kPass, 100, "t1"), ""},
      {R"({"errcode":0,"result":{"suggest":"review","label":20002},"detail":[]})",
       answer(0, "", Suggest::kReview, 20002, ""), ""},
      {R"({"errcode":0,"result":{"suggest":"risky","label":20001},"trace_id":"t3"})",
       answer(0, "", Suggest::kRisky, 20001, "t3"), ""},
      {R"({"errcode":42001,"errmsg":"access_token expired"})",
       answer(42001, "access_token expired", Suggest::kPass, 0, ""), ""},
      {R"({"errcode":"0","result":{"suggest":"pass","label":100}})", std::nullopt,
       "the answer has no whole errcode"},
      {R"({"result":{"suggest":"pass","label":100}})", std::nullopt,
       "the answer has no whole errcode"},
      {R"({"errcode":0})", std::nullopt, "the answer has no result object"},
      {R"({"errcode":0,"result":{"suggest":"maybe","label":100}})", std::nullopt,
       "the answer's result has no known suggest"},
      {R"({"errcode":0,"result":{"label":100}})", std::nullopt,
       "the answer's result has no known suggest"},
      {R"({"errcode":0,"result":{"suggest":"risky"}})", std::nullopt,
       "the answer's result has no whole label"},
      {"", std::nullopt, "the answer is not a JSON object"},
      {"<html>gateway timeout</html>", std::nullopt, "the answer is not a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const auto read = read_check_answer(c.body);
    // A refused answer has no fields to compare, so the row ends with its error text.
    if (!c.answer) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.error);
      continue;
    }
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->errcode, c.answer->errcode);
    EXPECT_EQ(read->errmsg, c.answer->errmsg);
    EXPECT_EQ(read->suggest, c.answer->suggest);
    EXPECT_EQ(read->label, c.answer->label);
    EXPECT_EQ(read->trace_id, c.answer->trace_id);
  }
}

}  // namespace
}  // namespace vantro::server::contentcheck
