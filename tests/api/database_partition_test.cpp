// The real server behind a relay to the database that stops forwarding, as a network
// partition that loses packets does: requests fail within the database waits the DSN sets,
// and the service serves again as soon as the database answers, without a restart.
#include <gtest/gtest.h>

#include <chrono>

#include "api/api_fixture.hpp"
#include "unit/dao/cutting_proxy.hpp"

namespace vantro::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class DatabasePartitionTest : public ::testing::Test {
 protected:
  DatabasePartitionTest()
      : server_([this] {
          ServerSettings settings;
          settings.dsn = database_.dsn_through(relay_.port());
          settings.jwt_key = kApiTokenKey;
          return settings;
        }()) {
    middleware::jwt::set_signing_key(std::string(kApiTokenKey));
  }

  // The role catalogue's answer and how long it took.
  std::pair<HttpResponse, Clock::duration> roles() {
    HttpClient http(server_.port());
    const auto start = Clock::now();
    HttpResponse answer = http.get("/api/roles/all", authorization(token_for(1)));
    return {std::move(answer), Clock::now() - start};
  }

  TestDatabase database_;
  CuttingProxy relay_{mariadb_port()};
  ServerProcess server_;
};

TEST_F(DatabasePartitionTest, RequestsFailWithinTheWaitsAndServeAgainWhenTheDatabaseReturns) {
  ASSERT_EQ(envelope_of(roles().first).status, 200);

  relay_.stop_forwarding();
  const auto [failed, failed_in] = roles();
  expect_failure(failed, 500, "角色列表查询失败");
  EXPECT_LT(failed_in, 5s);

  relay_.resume_forwarding();
  const auto [served, served_in] = roles();
  EXPECT_EQ(envelope_of(served).status, 200);
  EXPECT_LT(served_in, 1s);
}

TEST(DatabaseWaitsTest, AMalformedWaitInTheDsnStopsTheStart) {
  TestDatabase database;
  ServerSettings settings;
  settings.dsn = database.dsn() + "&readTimeout=soon";
  settings.wait_until_listening = false;
  ServerProcess server(settings);
  EXPECT_EQ(server.wait_exit(30s), 1);
  EXPECT_NE(server.log().find("err:invalid value of readTimeout: soon"), std::string::npos)
      << server.log();
}

}  // namespace
}  // namespace vantro::testing
