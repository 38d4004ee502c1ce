/*
 * Checks how a JSON body is bound to a struct and which error text a bad body gives. bind_json
 * reads the body into the members named by the describe overload, and the binding rules are
 * applied after that. Syntax and type errors therefore come back without rule lines. A type error
 * names the JSON key, such as role_id, while a rule failure names the member, such as RoleId.
 */
#include "server/binding/bind_json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vantro::server::binding {
namespace {

namespace json = vantro::json;

struct LoginRequest {
  std::string Code;
};
constexpr auto describe(json::Type<LoginRequest>) {
  return json::record("LoginRequest",
                      json::field("Code", &LoginRequest::Code).json("code").binding("min=1"));
}

struct UploadRequest {
  std::int32_t RoleId = 0;
  // Optional because 0 is a valid direction. On an optional, required asks only that a value is
  // present, so 0 passes and null fails; on a plain number such as RoleId it would refuse 0.
  std::optional<std::int64_t> Direction;
  std::string Message;
};
constexpr auto describe(json::Type<UploadRequest>) {
  return json::record(
      "UploadRequest",
      json::field("RoleId", &UploadRequest::RoleId).json("role_id").binding("required,gt=0"),
      json::field("Direction", &UploadRequest::Direction)
          .json("direction")
          .binding("required,oneof=0 1"),
      json::field("Message", &UploadRequest::Message).json("message").binding("required,min=1"));
}

struct PostUpload {
  std::string Title;
  json::RawJson RoleIds;
};
// role_ids carries no rule, so a body without it still binds.
constexpr auto describe(json::Type<PostUpload>) {
  return json::record("UploadRequest",
                      json::field("Title", &PostUpload::Title).json("title").binding("min=1"),
                      json::field("RoleIds", &PostUpload::RoleIds).json("role_ids"));
}

// Uses a new T for each body and turns success into "ok", so that one string comparison covers
// both outcomes.
template <class T>
std::string bound(std::string_view body) {
  T out;
  const auto result = bind_json(body, out);
  return result ? "ok" : result.error();
}

TEST(BindJson, EveryKindOfFailureText) {
  // An empty body gives EOF, one that breaks off inside a value gives unexpected EOF. 1.0 is
  // refused for an int32 although it is whole, and 99999999999 gets the same wording because it
  // does not fit. The bodies with a wrong type also lack direction and message, yet no rule line
  // appears, which shows that binding stops before the rules. The last body gives direction, so
  // only RoleId and Message are listed, in the order of the description.
  const struct {
    std::string body;
    std::string want;
  } cases[] = {
      {"", "EOF"},
      {R"({"role_id":1,"message":"hi)", "unexpected EOF"},
      {R"({"role_id":1,,})", "invalid character ',' looking for beginning of object key string"},
      {R"({"role_id":"1"})",
       "json: cannot unmarshal string into field UploadRequest.role_id of type int32"},
      {R"({"role_id":1.0})",
       "json: cannot unmarshal number 1.0 into field UploadRequest.role_id of type int32"},
      {R"({"role_id":99999999999})",
       "json: cannot unmarshal number 99999999999 into field UploadRequest.role_id of type int32"},
      {R"({"role_id":1,"direction":1,"message":"hi"})", "ok"},
      {R"({"role_id":1,"direction":0,"message":"hi"})", "ok"},
      {R"({"role_id":1,"direction":2,"message":"hi"})",
       "Key: 'UploadRequest.Direction' Error:Field validation for 'Direction' failed on the "
       "'oneof' tag"},
      {R"({"role_id":1,"direction":null,"message":"hi"})",
       "Key: 'UploadRequest.Direction' Error:Field validation for 'Direction' failed on the "
       "'required' tag"},
      {R"({"direction":1})",
       "Key: 'UploadRequest.RoleId' Error:Field validation for 'RoleId' failed on the 'required' "
       "tag\nKey: 'UploadRequest.Message' Error:Field validation for 'Message' failed on the "
       "'required' tag"},
  };
  for (const auto& c : cases) EXPECT_EQ(bound<UploadRequest>(c.body), c.want) << c.body;
}

TEST(BindJson, LoginCodeMatchesAnyLetterCase) {
  LoginRequest request;
  // The key is written Code while the description says code; keys match without regard to letter
  // case.
  ASSERT_TRUE(bind_json(R"({"Code":"0a1b"})", request));
  EXPECT_EQ(request.Code, "0a1b");
  // Without a required rule, a missing code simply stays the empty string and fails min=1, so it
  // gives the same text as an empty code sent by the client.
  EXPECT_EQ(bound<LoginRequest>("{}"),
            "Key: 'LoginRequest.Code' Error:Field validation for 'Code' failed on the 'min' tag");
  EXPECT_EQ(bound<LoginRequest>(R"({"code":""})"), bound<LoginRequest>("{}"));
}

TEST(BindJson, RawRoleIdsKeepTheClientsText) {
  PostUpload upload;
  ASSERT_TRUE(bind_json(R"({"title":"t","role_ids":[ 1, 2 ]})", upload));
  // The text is kept as sent, including the spaces inside the brackets, but not the rest of the
  // body around the value.
  EXPECT_EQ(upload.RoleIds.text, "[ 1, 2 ]");
  PostUpload without;
  ASSERT_TRUE(bind_json(R"({"title":"t"})", without));
  EXPECT_TRUE(without.RoleIds.empty());
}

}  // namespace
}  // namespace vantro::server::binding
