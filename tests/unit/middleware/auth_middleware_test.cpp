// The token gate on the real engine: which requests pass, what the handler then sees, and the
// one 401 answer for every refusal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.hpp"
#include "served_api.hpp"

namespace vantro::middleware {
namespace {

using testing::Headers;
using testing::HttpResponse;
using testing::kFileId;
using testing::ServedApi;
using testing::token_issued_at;
using testing::valid_token;

constexpr std::string_view kRefusal = R"({"error":"Unauthorized"})";

class AuthMiddlewareTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    config::init();  // the whitelist
    jwt::set_signing_key(std::string(testing::kSigningKey));
  }

  ServedApi api_{testing::Steps{.tls = false, .jwt = true, .cors = false}};
};

void expect_refused(const HttpResponse& response, const std::string& name) {
  EXPECT_EQ(response.status, 401u) << name;
  EXPECT_EQ(response.body, kRefusal) << name;
  EXPECT_EQ(response.header("Content-Type"), "application/json; charset=utf-8") << name;
}

TEST_F(AuthMiddlewareTest, GatedRoutesNeedABareValidToken) {
  const std::string token = valid_token();
  const std::int64_t now = jwt::now_seconds();
  struct Case {
    std::string name;
    Headers headers;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {"no header", {}, 401},
      {"empty header", {{"Authorization", ""}}, 401},
      {"bare token", {{"Authorization", token}}, 200},
      {"Bearer prefix", {{"Authorization", "Bearer " + token}}, 401},
      {"lower-case bearer prefix", {{"Authorization", "bearer " + token}}, 401},
      {"expired a second ago", {{"Authorization", token_issued_at(now - 86401)}}, 401},
      {"issued a minute ahead", {{"Authorization", token_issued_at(now + 60)}}, 401},
      {"signed with another key", {{"Authorization", token_issued_at(now, "another-key")}}, 401},
      {"two parts", {{"Authorization", token.substr(0, token.rfind('.'))}}, 401},
      {"four parts", {{"Authorization", token + ".c2lnbg"}}, 401},
      {"no dots", {{"Authorization", "not-a-token"}}, 401},
      {"signature cut short", {{"Authorization", token.substr(0, token.size() - 2)}}, 401},
      {"first of two headers is read", {{"Authorization", token}, {"Authorization", "x"}}, 200},
      {"first of two headers fails", {{"Authorization", "x"}, {"Authorization", token}}, 401},
  };
  auto client = api_.client();
  for (const Case& c : cases) {
    const HttpResponse response = client.get("/api/roles/", c.headers);
    if (c.status == 401) {
      expect_refused(response, c.name);
    } else {
      EXPECT_EQ(response.status, c.status) << c.name;
      EXPECT_EQ(response.body, "7:abc") << c.name;
    }
  }
}

// The whitelist holds one path with one method; it passes at once, so even a token that
// would verify leaves no claims behind.
TEST_F(AuthMiddlewareTest, WhitelistIsExactPathAndMethod) {
  const std::string token = valid_token();
  struct Case {
    std::string method, target;
    Headers headers;
    unsigned status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"POST", "/api/users/wx/login", {}, 200, "no claims"},
      {"POST", "/api/users/wx/login?code=abc", {}, 200, "no claims"},
      {"POST", "/api/users/wx/%6cogin", {}, 200, "no claims"},
      {"POST", "/api/users/wx/login", {{"Authorization", "garbage"}}, 200, "no claims"},
      {"POST", "/api/users/wx/login", {{"Authorization", token}}, 200, "no claims"},
      {"GET", "/api/users/wx/login", {}, 401, std::string(kRefusal)},
      {"PUT", "/api/users/wx/login", {}, 401, std::string(kRefusal)},
      {"PUT", "/api/users/wx/login", {{"Authorization", token}}, 200, "7:abc"},
  };
  auto client = api_.client();
  for (const Case& c : cases) {
    const std::string name = c.method + " " + c.target;
    const HttpResponse response =
        client.send(testing::make_request(c.method, c.target, c.headers, "{}"));
    EXPECT_EQ(response.status, c.status) << name;
    EXPECT_EQ(response.body, c.body) << name;
  }
}

// The router answers methods it does not know before any step runs, so the letter case of
// the whitelisted method is seen by calling the gate on a request of its own.
TEST_F(AuthMiddlewareTest, WhitelistMethodIsCaseSensitive) {
  struct Case {
    std::string method;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"POST", true}, {"post", false}, {"Post", false}, {"GET", false}};
  for (const Case& c : cases) {
    http::Request request;
    request.method_string(c.method);
    request.target("/api/users/wx/login");
    http::Context context(std::move(request), http::Peer{}, "/api/users/wx/login", "");
    AuthMiddleware()(context);
    EXPECT_EQ(context.is_aborted(), !c.passes) << c.method;
    EXPECT_EQ(context.status_code(), c.passes ? 200u : 401u) << c.method;
    EXPECT_EQ(context.get(kClaimsKey), nullptr) << c.method;
  }
}

// The transport tells a caller with a token from one without by the claims the gate stores.
TEST_F(AuthMiddlewareTest, OnlyACallerTheGateAdmittedWithItsClaimsIsIdentified) {
  static_assert(kClaimsKey == http::kCallerClaimsKey);
  for (const bool with_token : {true, false}) {
    const std::string path = with_token ? "/api/chat_records/" : "/api/users/wx/login";
    http::Request request;
    request.method(http::beast_http::verb::post);
    request.target(path);
    if (with_token) request.set("Authorization", valid_token());
    http::Context context(std::move(request), http::Peer{}, path, "");
    AuthMiddleware()(context);
    EXPECT_FALSE(context.is_aborted());
    EXPECT_EQ(context.caller_identified(), with_token);
  }
}

// The download is registered on the root, outside the group and its gate; deleting the same
// file goes through the group.
TEST_F(AuthMiddlewareTest, FileDownloadNeedsNoTokenButDeleteDoes) {
  const std::string target = "/api/files/" + std::string(kFileId);
  auto client = api_.client();

  const HttpResponse download = client.get(target);
  EXPECT_EQ(download.status, 200u);
  EXPECT_EQ(download.body, "no claims");

  expect_refused(client.del(target), "DELETE without a token");

  const HttpResponse deleted = client.del(target, "", {{"Authorization", valid_token()}});
  EXPECT_EQ(deleted.status, 200u);
  EXPECT_EQ(deleted.body, "7:abc");
}

TEST(AuthMiddlewareOff, NoRouteChecksTokens) {
  ServedApi api{testing::Steps{.tls = false, .jwt = false, .cors = false}};
  auto client = api.client();
  for (const char* target : {"/api/roles/", "/api/users/wx/login"}) {
    const HttpResponse response = client.get(target, {{"Authorization", "garbage"}});
    EXPECT_EQ(response.status, 200u) << target;
    EXPECT_EQ(response.body, "no claims") << target;
  }
}

}  // namespace
}  // namespace vantro::middleware
