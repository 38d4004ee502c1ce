// Stopping the real server with a signal: requests in flight finish, nothing new is
// accepted or served, and the process exits 0; a request that outlasts the grace period is
// cut off, and the process exits 0 when that period ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>

#include "api/api_fixture.hpp"
#include "support/table_hold.hpp"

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

// Well past the grace period (10 s) and close to what the service manager waits for a stop.
constexpr auto kStatementHeld = 25s;
// The grace period and a margin for the process to end.
constexpr auto kExitLimit = 12s;

TEST_F(GracefulStopTest, AHandlerHeldPastTheGracePeriodIsCutOffAndTheProcessExitsZero) {
  const LoggedIn caller = world_.login("publisher-code", "publisher-openid");
  std::optional<int> status;
  std::chrono::steady_clock::duration took{};
  std::future<void> publish;
  {
    const TableHold hold(world_.database, "posts");
    publish = std::async(std::launch::async, [&] {
      try {
        world_.client().post("/api/post/", R"({"title":"t","content":"c"})",
                             authorization(caller.token));
      } catch (const std::runtime_error&) {
        // Cut off: the connection ends without an answer.
      }
    });
    hold.wait_for_waiters(1);  // the insert waits for the lock
    const auto signalled = std::chrono::steady_clock::now();
    world_.server.send_signal(SIGTERM);
    status = world_.server.wait_exit(kStatementHeld);
    took = std::chrono::steady_clock::now() - signalled;
  }
  publish.get();

  EXPECT_EQ(status, 0);
  EXPECT_LT(took, kExitLimit);
  const auto notices = server_messages(world_.server.log(), "info");
  ASSERT_FALSE(notices.empty()) << world_.server.log();
  EXPECT_EQ(notices.back(),
            "server stopped by signal 15: 1 connections cut off after the grace period");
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
