// Stopping the real server with a signal: requests in flight finish, nothing new is
// accepted or served, and the process exits 0.
#include <gtest/gtest.h>
#include <signal.h>

#include <future>
#include <thread>

#include "api/api_fixture.hpp"

namespace vantro::testing {
namespace {

using namespace std::chrono_literals;

// A login whose code-to-session exchange the fake holds, so that it is in flight for as
// long as the test wants.
class GracefulStopTest : public ::testing::Test {
 protected:
  GracefulStopTest() : world_(ServerSettings{}) {
    world_.wechat.set_reply("held-code", FakeWeChatReply::OpenId("held-openid"));
    world_.wechat.hold_until("held-code", 2);
  }

  std::future<HttpResponse> start_held_login() {
    auto login = std::async(std::launch::async, [this] {
      return world_.client().post("/api/users/wx/login", R"({"code":"held-code"})");
    });
    EXPECT_TRUE(world_.wechat.wait_for_requests(1, 5s));
    return login;
  }

  // A second exchange of the held code lets the fake answer both.
  void release_held_login() {
    HttpClient direct(world_.wechat.port());
    direct.get("/sns/jscode2session?js_code=held-code");
  }

  ApiWorld world_;
};

TEST_F(GracefulStopTest, ARequestInFlightFinishesAndTheProcessExitsZero) {
  HttpClient idle = world_.client();
  ASSERT_EQ(idle.get("/api/roles/all").status, 401u);  // a kept-alive connection, now idle
  auto login = start_held_login();

  world_.server.send_signal(SIGTERM);
  EXPECT_TRUE(idle.server_closed(2s));  // idle connections end at once
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(accepts_connections(world_.server.port()));
  EXPECT_TRUE(world_.server.running());  // still serving the login

  release_held_login();
  const HttpResponse answered = login.get();
  const boost::json::value data = success_data(answered);
  EXPECT_FALSE(answered.keep_alive);
  EXPECT_TRUE(data.is_object()) << answered.body;

  EXPECT_EQ(world_.server.wait_exit(5s), 0);
  const auto notices = server_messages(world_.server.log(), "info");
  ASSERT_FALSE(notices.empty()) << world_.server.log();
  EXPECT_EQ(notices.back(), "server stopped by signal 15: every request in flight finished");
  EXPECT_EQ(world_.database.admin("SELECT COUNT(*) FROM user WHERE open_id = 'held-openid'"),
            "1\n");
}

TEST_F(GracefulStopTest, ASecondSignalStopsAtOnce) {
  auto login = start_held_login();
  world_.server.send_signal(SIGINT);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(world_.server.running());
  world_.server.send_signal(SIGINT);
  EXPECT_EQ(world_.server.wait_exit(2s), 128 + SIGINT);
  release_held_login();
  login.wait();
}

}  // namespace
}  // namespace vantro::testing
