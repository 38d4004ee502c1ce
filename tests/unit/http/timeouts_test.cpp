// Connections that stall are closed after their timeout; a slow handler is not one of them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "running_server.hpp"

namespace vantro::http {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kShort = 300ms;

class TimeoutsTest : public ::testing::Test {
 protected:
  TimeoutsTest() : engine_([](std::string_view) {}) {
    engine_.GET(
        "/fast", [](Context& c) { c.text(beast_http::status::ok, "fast"); }, "fast");
    engine_.GET(
        "/slow",
        [](Context& c) {
          std::this_thread::sleep_for(3 * kShort);
          c.text(beast_http::status::ok, "slow");
        },
        "slow");
    server_.emplace(engine_, std::nullopt,
                    Timeouts{.tls_handshake = kShort,
                             .read_header = kShort,
                             .read_body = kShort,
                             .idle = kShort,
                             .write = kShort,
                             .linger = kShort});
  }

  Engine engine_;
  std::optional<RunningServer> server_;
};

TEST_F(TimeoutsTest, AnIdleKeepAliveConnectionIsClosed) {
  testing::HttpClient http(server_->port());
  EXPECT_EQ(http.get("/fast").body, "fast");
  const auto start = Clock::now();
  EXPECT_TRUE(http.server_closed(5s));
  EXPECT_GE(Clock::now() - start, kShort - 50ms);
}

TEST_F(TimeoutsTest, AHeaderThatNeverEndsIsCutOff) {
  const auto start = Clock::now();
  EXPECT_EQ(testing::send_raw(server_->port(), "GET /fast HTTP/1.1\r\nHost: x\r\n", 5s), "");
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, kShort - 50ms);
  EXPECT_LT(waited, 3s);
}

TEST_F(TimeoutsTest, ABodyThatNeverArrivesIsCutOff) {
  const auto start = Clock::now();
  EXPECT_EQ(
      testing::send_raw(server_->port(),
                        "POST /fast HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc", 5s),
      "");
  EXPECT_LT(Clock::now() - start, 3s);
}

TEST_F(TimeoutsTest, ASlowHandlerIsNotCutOff) {
  testing::HttpClient http(server_->port());
  EXPECT_EQ(http.get("/slow").body, "slow");
  EXPECT_EQ(http.get("/fast").body, "fast");
  EXPECT_EQ(http.connections_opened(), 1);
}

}  // namespace
}  // namespace vantro::http
