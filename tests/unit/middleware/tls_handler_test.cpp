// The HTTPS rule on the real engine. Served over TLS, as the server installs it, every request
// passes unchanged and gains no header; a request that did not arrive securely is moved to
// the HTTPS address.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "served_api.hpp"

namespace vantro::middleware {
namespace {

using testing::Headers;
using testing::HttpResponse;
using testing::kFileId;
using testing::SelfSignedPair;
using testing::ServedApi;
using testing::Steps;
using testing::valid_token;

constexpr Steps kServerSteps{.tls = true, .jwt = true, .cors = false};

struct Request {
  std::string name, method, target;
  Headers headers;
  unsigned status;
};

std::vector<Request> requests_of_every_kind() {
  const std::string token = valid_token();
  return {
      {"gated", "GET", "/api/roles/", {{"Authorization", token}}, 200},
      {"refused by the gate", "GET", "/api/roles/", {}, 401},
      {"whitelisted", "POST", "/api/users/wx/login", {}, 200},
      {"download on the root", "GET", "/api/files/" + std::string(kFileId), {}, 200},
      {"unknown path", "GET", "/nothing?x=1", {}, 404},
      {"absolute-form http target",
       "GET",
       "http://example.com/api/roles/",
       {{"Authorization", token}},
       200},
  };
}

std::vector<std::string> sorted_header_names(const HttpResponse& response) {
  std::vector<std::string> names;
  for (const auto& [name, value] : response.headers) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

class TlsHandlerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    config::init();
    jwt::set_signing_key(std::string(testing::kSigningKey));
  }
  void SetUp() override { config::ServerListenAddress = "127.0.0.1:8443"; }
  void TearDown() override { config::ServerListenAddress = "0.0.0.0:8002"; }
};

// The same requests served over TLS with the rule and over plain HTTP without it get the same
// statuses and the same header names: no Strict-Transport-Security, frame, content-type,
// XSS, content-security, referrer, feature, permissions or cross-origin header.
TEST_F(TlsHandlerTest, HttpsRequestsPassWithoutExtraHeaders) {
  SelfSignedPair pair;
  ServedApi with_rule(kServerSteps, pair.files());
  ServedApi without_rule(Steps{.tls = false, .jwt = true, .cors = false});
  auto secure = with_rule.client();
  auto plain = without_rule.client();
  for (const Request& r : requests_of_every_kind()) {
    const testing::HttpRequest request = testing::make_request(r.method, r.target, r.headers);
    const HttpResponse over_tls = secure.send(request);
    const HttpResponse reference = plain.send(request);
    EXPECT_EQ(over_tls.status, r.status) << r.name;
    EXPECT_EQ(over_tls.body, reference.body) << r.name;
    EXPECT_EQ(sorted_header_names(over_tls), sorted_header_names(reference)) << r.name;
    for (const char* header :
         {"Strict-Transport-Security", "X-Frame-Options", "X-Content-Type-Options",
          "X-XSS-Protection", "Content-Security-Policy", "Referrer-Policy", "Feature-Policy",
          "Permissions-Policy", "Cross-Origin-Opener-Policy", "Location"}) {
      EXPECT_FALSE(over_tls.has_header(header)) << r.name << ": " << header;
    }
  }
}

// Not how the server installs it, but the rule on its own: a plain request is moved
// permanently to https://<ServerListenAddress> with its own path and query, before the
// gate or the router's not-found answer, unless its URL already names the https scheme.
TEST_F(TlsHandlerTest, PlainRequestsAreMovedToTheHttpsAddress) {
  ServedApi api(kServerSteps);
  struct Case {
    std::string method, target;
    unsigned status;
    std::string location;
  };
  const std::vector<Case> cases = {
      {"GET", "/api/roles/?page=2&x=%20y", 301, "https://127.0.0.1:8443/api/roles/?page=2&x=%20y"},
      {"POST", "/api/users/wx/login", 301, "https://127.0.0.1:8443/api/users/wx/login"},
      {"GET", "/nothing", 301, "https://127.0.0.1:8443/nothing"},
      {"GET", "/api/files/" + std::string(kFileId), 301,
       "https://127.0.0.1:8443/api/files/" + std::string(kFileId)},
      {"GET", "http://example.com/api/roles/?page=2", 301,
       "https://127.0.0.1:8443/api/roles/?page=2"},
      {"GET", "HTTPS://example.com/api/files/" + std::string(kFileId), 200, ""},
  };
  auto client = api.client();
  for (const Case& c : cases) {
    const std::string name = c.method + " " + c.target;
    const HttpResponse response = client.send(testing::make_request(c.method, c.target));
    EXPECT_EQ(response.status, c.status) << name;
    EXPECT_EQ(response.header("Location"), c.location) << name;
    EXPECT_FALSE(response.has_header("Strict-Transport-Security")) << name;
  }
}

}  // namespace
}  // namespace vantro::middleware
