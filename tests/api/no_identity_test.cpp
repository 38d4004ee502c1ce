// Requests without a caller identity (token gate off, no default user): which handlers bind
// their input before they look for the caller, which look first, and which need no caller.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "api/api_fixture.hpp"

namespace {

using ::testing::IsEmpty;

// Starts the suite's server with the token gate off, so a request reaches its handler with no
// caller attached. One test runs a table of requests through send() and compares status, message,
// error log and stored rows. The other creates a role and looks for it in the catalogue.
class NoIdentityTest : public vantro::testing::ApiTest {
 public:
  static void SetUpTestSuite() {
    vantro::testing::ServerSettings settings;
    settings.jwt = false;
    start_world(std::move(settings));
  }
};

constexpr std::string_view kNoCaller = "无法获取用户信息";

// One row: the request, then the status and message expected back. An empty body also means no
// Content-Type header, see send().
struct Case {
  std::string method;
  std::string target;
  std::string body;
  std::int64_t status = 0;
  std::string message;
};

vantro::testing::HttpResponse send(vantro::testing::HttpClient& client, const Case& c) {
  vantro::testing::HttpRequest request;
  request.method = c.method;
  request.target = c.target;
  request.body = c.body;
  if (!c.body.empty()) request.headers = {{"Content-Type", "application/json"}};
  return client.send(request);
}

// Where a handler has a bad and a good row, the pair shows its order. No body for username gives
// 400 and a valid one 404, so it binds first; if both give 404, the caller is looked up first.
TEST_F(NoIdentityTest, EachHandlerChecksBindingAndIdentityInItsOwnOrder) {
  // A well-formed range, with + for the space in a query string, so the 404 of the rows using it
  // can't come from binding.
  const std::string valid_time = "start_time=2024-05-01+13:07:09&stop_time=2024-05-01+13:07:10";
  const std::vector<Case> cases = {
      // Binding first: bad input is 400 even without a caller.
      {"PUT", "/api/users/username", "", 400, "invalid json data, err:EOF"},
      {"PUT", "/api/users/username", R"({"username":"x"})", 404, std::string(kNoCaller)},
      {"PUT", "/api/users/avatar_id", "", 400, "invalid json data, err:EOF"},
      {"PUT", "/api/users/avatar_id", R"({"avatar_id":"x"})", 404, std::string(kNoCaller)},
      {"GET", "/api/chat_records/exists", "", 400,
       "invalid json data, err:Key: 'ExistsRequest.RoleId' Error:Field validation for 'RoleId' "
       "failed on the 'min' tag"},
      {"GET", "/api/chat_records/exists?role_id=3", "", 404, std::string(kNoCaller)},
      // Identity first: without a caller, even bad input is 404.
      {"POST", "/api/chat_records/", "", 404, std::string(kNoCaller)},
      {"POST", "/api/chat_records/", R"({"role_id":1,"direction":1,"message":"m"})", 404,
       std::string(kNoCaller)},
      {"GET", "/api/chat_records/", "", 404, std::string(kNoCaller)},
      {"GET", "/api/chat_records/?role_id=3&" + valid_time, "", 404, std::string(kNoCaller)},
      {"GET", "/api/chat_records/all", "", 404, std::string(kNoCaller)},
      {"GET", "/api/chat_records/all?" + valid_time, "", 404, std::string(kNoCaller)},
      {"GET", "/api/roles/", "", 404, std::string(kNoCaller)},
  };
  vantro::testing::HttpClient http = client();
  // Taken before the loop, so the log check below covers these requests alone.
  const std::size_t mark = world().log_mark();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
    vantro::testing::expect_failure(send(http, c), c.status, c.message);
  }
  EXPECT_THAT(vantro::testing::server_messages(world().log_since(mark), "error"), IsEmpty());
  // The table holds one valid upload; it too must leave no row behind.
  EXPECT_EQ(database().admin("SELECT COUNT(*) FROM chat_records"), "0\n");
}

TEST_F(NoIdentityTest, TheCatalogueAndRoleCreationNeedNoCaller) {
  vantro::testing::HttpClient http = client();
  const boost::json::value created = vantro::testing::success_data(
      http.post("/api/roles/", R"({"voice_id":1,"wakeup_words":"w","world_scenario":"s",)"
                               R"("description":"d","dialogues":"x"})"));
  ASSERT_TRUE(created.is_object());
  const boost::json::value catalogue = vantro::testing::success_data(http.get("/api/roles/all"));
  ASSERT_TRUE(catalogue.is_array());
  // back() on an empty array is undefined, so stop here first.
  ASSERT_FALSE(catalogue.as_array().empty());
  // The new role is expected at the end of the catalogue, not just somewhere in it.
  EXPECT_EQ(catalogue.as_array().back().at("role_id"), created.at("role_id"));
}

}  // namespace
