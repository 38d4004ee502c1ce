// Connections that stall are closed after their timeout; a slow handler is not one of them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <atomic>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "running_server.hpp"

namespace vantro::http {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;

constexpr auto kShort = 300ms;

// A client that writes by hand: whole requests, or bytes one at a time.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : socket_(io_) {
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
  }
  void send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }
  // Reads until `end` has arrived; the text read.
  std::string read_until_end_of(std::string_view end) {
    std::string text;
    char byte;
    while (!text.ends_with(end) && asio::read(socket_, asio::buffer(&byte, 1))) text += byte;
    return text;
  }
  // Everything until the server closes.
  std::string read_all() {
    std::string text;
    boost::system::error_code ec;
    asio::read(socket_, asio::dynamic_buffer(text), ec);
    return text;
  }
  // Sends `bytes` one every `gap` until the server closes; how long it took from the first.
  Clock::duration trickle_until_closed(std::string_view bytes, Clock::duration gap) {
    const auto start = Clock::now();
    boost::system::error_code ec;
    for (std::size_t i = 0; !ec && Clock::now() - start < 10s; ++i) {
      asio::write(socket_, asio::buffer(bytes.substr(i % bytes.size(), 1)), ec);
      std::this_thread::sleep_for(gap);
    }
    return Clock::now() - start;
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
};

class TimeoutsTest : public ::testing::Test {
 protected:
  TimeoutsTest() : engine_([](std::string_view) {}) {
    engine_.GET(
        "/fast", [](Context& c) { c.text(beast_http::status::ok, "fast"); }, "fast");
    engine_.POST(
        "/upload", [](Context& c) { c.text(beast_http::status::ok, "uploaded"); }, "upload");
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
                        "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc", 5s),
      "");
  EXPECT_LT(Clock::now() - start, 3s);
}

// The idle wait of a kept-alive connection is long; the header limit counts from the first
// byte of the next request.
TEST(SlowSenderTest, ATrickledHeaderOnAKeptAliveConnectionIsCutOffAtTheHeaderLimit) {
  Engine engine([](std::string_view) {});
  engine.GET(
      "/fast", [](Context& c) { c.text(beast_http::status::ok, "fast"); }, "fast");
  RunningServer server(engine, std::nullopt, Timeouts{.read_header = kShort, .idle = 5s});
  RawClient client(server.port());
  client.send("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_THAT(client.read_until_end_of("fast"), ::testing::EndsWith("fast"));
  std::this_thread::sleep_for(2 * kShort);  // idle, but within the idle limit
  const auto held = client.trickle_until_closed("GET /fast HTTP/1.1\r\nX-Slow: 1\r\n", 50ms);
  EXPECT_GE(held, kShort - 50ms);
  EXPECT_LT(held, 2s);
}

// A body read for its handler, and one drained after an answer that did not need it (before
// the fix a drain had five minutes and no rate to keep).
TEST(SlowSenderTest, ATrickledBodyIsCutOffAtTheRateWindow) {
  Engine engine([](std::string_view) {});
  engine.POST(
      "/upload", [](Context& c) { c.text(beast_http::status::ok, "uploaded"); }, "upload");
  RunningServer server(engine, std::nullopt,
                       Timeouts{.read_body = 5min, .body_rate_window = kShort});
  for (const std::string_view target : {"/upload", "/nowhere"}) {
    SCOPED_TRACE(target);
    RawClient client(server.port());
    client.send("POST " + std::string(target) +
                " HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n");
    const auto held = client.trickle_until_closed("abcdefgh", 20ms);
    EXPECT_GE(held, kShort - 50ms);
    EXPECT_LT(held, 2s);
  }
}

// A client that stops reading a large answer is closed at the rate window, as a slow sender
// is, rather than holding the answer until the write timeout.
TEST(SlowReaderTest, AnAnswerReadTooSlowlyIsCutOffAtTheRateWindow) {
  constexpr std::size_t kAnswer = 64 * 1024 * 1024;  // more than the sockets' buffers hold
  Engine engine([](std::string_view) {});
  engine.GET(
      "/large", [](Context& c) { c.text(beast_http::status::ok, std::string(kAnswer, 'x')); },
      "large");
  RunningServer server(engine, std::nullopt,
                       Timeouts{.body_rate_window = kShort, .write = 5min});
  RawClient client(server.port());
  client.send("GET /large HTTP/1.1\r\nHost: x\r\n\r\n");
  client.read_until_end_of("\r\n\r\n");
  std::this_thread::sleep_for(3 * kShort);  // reads nothing for three windows
  EXPECT_LT(client.read_all().size(), kAnswer);
}

TEST(WorkerQueueTest, ARequestBeyondTheQueueIsAnswered503AndClosed) {
  std::latch release(1);
  Engine engine([](std::string_view) {});
  engine.GET(
      "/wait",
      [&](Context& c) {
        release.wait();
        c.text(beast_http::status::ok, "done");
      },
      "wait");
  RunningServer server(
      engine, std::nullopt,
      ServerOptions{.io_threads = 1, .worker_threads = 1, .max_queued_requests = 1, .timeouts = {}});
  RawClient running(server.port());
  RawClient queued(server.port());
  running.send("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n");
  std::this_thread::sleep_for(100ms);  // taken by the one worker
  queued.send("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n");
  std::this_thread::sleep_for(100ms);  // waiting in the queue
  const std::string refused =
      testing::send_raw(server.port(), "GET /wait HTTP/1.1\r\nHost: x\r\n\r\n", 3s);
  EXPECT_THAT(refused, ::testing::StartsWith("HTTP/1.1 503 Service Unavailable\r\n"));
  EXPECT_THAT(refused, ::testing::HasSubstr("Connection: close\r\n"));
  release.count_down();
  EXPECT_THAT(running.read_until_end_of("done"), ::testing::EndsWith("done"));
  EXPECT_THAT(queued.read_until_end_of("done"), ::testing::EndsWith("done"));
}

// More handlers blocked than the pool keeps threads: the pool grows for them, and a request
// of another route still gets a thread.
TEST(WorkerQueueTest, HandlersBlockedPastTheSteadyThreadsLeaveOtherRequestsAThread) {
  constexpr std::size_t kBlocked = kSteadyWorkerThreads + 8;
  std::latch release(1);
  std::atomic<std::size_t> started = 0;
  Engine engine([](std::string_view) {});
  engine.GET(
      "/wait",
      [&](Context& c) {
        ++started;
        release.wait();
        c.text(beast_http::status::ok, "done");
      },
      "wait");
  engine.GET("/fast", [](Context& c) { c.text(beast_http::status::ok, "fast"); }, "fast");
  RunningServer server(engine, std::nullopt,
                       ServerOptions{.io_threads = 1, .worker_threads = kBlocked + 1, .timeouts = {}});
  std::vector<std::unique_ptr<RawClient>> waiting;
  for (std::size_t i = 0; i < kBlocked; ++i) {
    waiting.push_back(std::make_unique<RawClient>(server.port()));
    waiting.back()->send("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  for (int i = 0; i < 500 && started < kBlocked; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(started, kBlocked) << "every blocked handler got a thread of its own";

  testing::HttpClient http(server.port());
  http.set_timeout(5s);
  EXPECT_EQ(http.get("/fast").body, "fast");

  release.count_down();
  for (auto& client : waiting) {
    EXPECT_THAT(client->read_until_end_of("done"), ::testing::EndsWith("done"));
  }
}

TEST_F(TimeoutsTest, ASlowHandlerIsNotCutOff) {
  testing::HttpClient http(server_->port());
  EXPECT_EQ(http.get("/slow").body, "slow");
  EXPECT_EQ(http.get("/fast").body, "fast");
  EXPECT_EQ(http.connections_opened(), 1);
}

}  // namespace
}  // namespace vantro::http
