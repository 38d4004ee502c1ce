// The CORS step on the real engine, after the token gate in the /api group: the three headers
// on what passes the gate, none on what the gate or the router answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.hpp"
#include "served_api.hpp"

namespace vantro::middleware {
namespace {

using testing::header_names_starting;
using testing::HttpResponse;
using ::testing::IsEmpty;
using testing::kFileId;
using testing::ServedApi;
using ::testing::SizeIs;
using testing::valid_token;

// The count is checked beside the three values, so a fourth header such as Access-Control-Max-Age
// fails the test even when the three are right. `name` goes into each failure message to tell
// which request of a loop failed.
void expect_cors_headers(const HttpResponse& response, const std::string& name) {
  EXPECT_EQ(response.header("Access-Control-Allow-Methods"), "POST, GET, OPTIONS, PUT, DELETE")
      << name;
  EXPECT_EQ(response.header("Access-Control-Allow-Headers"),
            "Accept, Content-Type, Content-Length, Accept-Encoding, X-CSRF-Token, Authorization")
      << name;
  EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "*") << name;
  EXPECT_THAT(header_names_starting(response, "Access-Control-"), SizeIs(3)) << name;
}

class CorsMiddlewareTest : public ::testing::Test {
 protected:
  // Runs once, before the first fixture is built. The gate needs both calls: config::init() loads
  // the whitelist that lets the login through, and the key set here is the one valid_token() signs
  // with.
  static void SetUpTestSuite() {
    config::init();
    jwt::set_signing_key(std::string(testing::kSigningKey));
  }

  // GoogleTest builds a new fixture for each test, so every test gets its own engine and port.
  ServedApi api_{testing::Steps{.tls = false, .jwt = true, .cors = true}};
};

TEST_F(CorsMiddlewareTest, RequestsThatPassTheGateCarryTheThreeHeaders) {
  struct Case {
    std::string method, target;
    bool with_token;
    std::string body;
  };
  // "7:abc" is echo_claims() printing what the gate stored from valid_token(): ID 7, Username abc.
  // The login sends no token and passes by the whitelist, so no claims are stored and the handler
  // answers "no claims".
  const std::vector<Case> cases = {
      {"GET", "/api/roles/", true, "7:abc"},
      {"DELETE", "/api/files/" + std::string(kFileId), true, "7:abc"},
      {"POST", "/api/users/wx/login", false, "no claims"},  // whitelisted
  };
  auto client = api_.client();
  for (const Case& c : cases) {
    testing::Headers headers;
    if (c.with_token) headers.emplace_back("Authorization", valid_token());
    const HttpResponse response = client.send(testing::make_request(c.method, c.target, headers));
    const std::string name = c.method + " " + c.target;
    EXPECT_EQ(response.status, 200u) << name;
    EXPECT_EQ(response.body, c.body) << name;
    expect_cors_headers(response, name);
  }
}

// No route is registered for OPTIONS, so a preflight never reaches the group's steps; nor
// do the gate's refusals, the unknown paths, or the download on the root.
TEST_F(CorsMiddlewareTest, AnswersOutsideTheStepCarryNoHeaders) {
  const std::string token = valid_token();
  struct Case {
    std::string name, method, target;
    testing::Headers headers;
    unsigned status;
    std::string body;
  };
  // The 401 cases end in the gate, which the group runs before the CORS step, so the headers are
  // not yet set. The download path also begins with /api but is registered on the engine, not in
  // the group: neither step runs for it, hence 200 with "no claims" and no headers.
  const std::vector<Case> cases = {
      {"preflight", "OPTIONS", "/api/roles/", {}, 404, "404 page not found"},
      {"preflight with a token",
       "OPTIONS",
       "/api/roles/",
       {{"Authorization", token}, {"Origin", "https://example.com"}},
       404,
       "404 page not found"},
      {"refused by the gate", "GET", "/api/roles/", {}, 401, R"({"error":"Unauthorized"})"},
      {"bad token",
       "GET",
       "/api/roles/",
       {{"Authorization", "x.y.z"}},
       401,
       R"({"error":"Unauthorized"})"},
      {"unknown path",
       "GET",
       "/api/nothing",
       {{"Authorization", token}},
       404,
       "404 page not found"},
      {"download on the root", "GET", "/api/files/" + std::string(kFileId), {}, 200, "no claims"},
  };
  auto client = api_.client();
  for (const Case& c : cases) {
    const HttpResponse response = client.send(testing::make_request(c.method, c.target, c.headers));
    EXPECT_EQ(response.status, c.status) << c.name;
    EXPECT_EQ(response.body, c.body) << c.name;
    EXPECT_THAT(header_names_starting(response, "Access-Control-"), IsEmpty()) << c.name;
  }
}

// Were an OPTIONS route ever registered in the group, the step would answer it itself.
TEST_F(CorsMiddlewareTest, AnOptionsRequestThatReachesTheStepEndsThere) {
  auto client = api_.client();
  // The token is needed because the gate comes first and would answer 401. Had the handler run,
  // echo_claims() would have written "7:abc", so the empty body shows that the step ended the
  // chain.
  const HttpResponse response = client.send(
      testing::make_request("OPTIONS", "/api/roles/preflight", {{"Authorization", valid_token()}}));
  EXPECT_EQ(response.status, 200u);
  EXPECT_EQ(response.body, "");  // the handler did not run
  expect_cors_headers(response, "OPTIONS");
}

// With the gate off, no whitelist or signing key is consulted, so this test needs no fixture. A
// request without a token reaches the handler, which finds no claims.
TEST(CorsMiddlewareWithoutGate, EveryGroupRouteCarriesTheHeaders) {
  ServedApi api{testing::Steps{.tls = false, .jwt = false, .cors = true}};
  auto client = api.client();
  const HttpResponse response = client.get("/api/roles/");
  EXPECT_EQ(response.status, 200u);
  EXPECT_EQ(response.body, "no claims");
  expect_cors_headers(response, "GET without a gate");
}

// The counterpart of the tests above: it shows that the headers come from the CORS step and not
// from the engine's default steps.
TEST(CorsMiddlewareOff, NoHeaders) {
  ServedApi api{testing::Steps{.tls = false, .jwt = false, .cors = false}};
  auto client = api.client();
  const HttpResponse response = client.get("/api/roles/");
  EXPECT_EQ(response.status, 200u);
  EXPECT_THAT(header_names_starting(response, "Access-Control-"), IsEmpty());
}

}  // namespace
}  // namespace vantro::middleware
