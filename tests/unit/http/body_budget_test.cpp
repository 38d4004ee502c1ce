// The bodies of all connections share one budget: a body that finds no room waits for a
// while and is then answered 503, a multipart body goes to its file instead, and room that
// comes free lets a waiting body go on. Room is taken as the bytes arrive, and callers
// without a token hold a quarter of the budget at most.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <future>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "running_server.hpp"

namespace vantro::http {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::HttpClient;
using testing::HttpResponse;
using testing::MultipartBody;
using status = beast_http::status;

constexpr std::size_t kKiB = 1024;
constexpr std::uint64_t kBudget = 1024 * kKiB;
// Most of the budget, held by a request whose handler waits until the test lets it go.
constexpr std::size_t kHeldBody = 768 * kKiB;
// More than what is left beside the held body.
constexpr std::size_t kOtherBody = 512 * kKiB;

// A connection that sends the head of a request and the start of its body, then nothing.
class StalledSender {
 public:
  StalledSender(std::uint16_t port, std::string_view head, std::size_t body_bytes)
      : socket_(io_) {
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    boost::asio::write(socket_, boost::asio::buffer(head));
    boost::asio::write(socket_, boost::asio::buffer(std::string(body_bytes, 's')));
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
};

std::string describe(const RequestBody& body) {
  return "size=" + std::to_string(body.size()) + " spilled=" + std::to_string(body.spilled());
}

class BodyBudgetTest : public ::testing::Test {
 protected:
  explicit BodyBudgetTest(std::chrono::milliseconds room_wait = 500ms,
                          std::uint64_t file_budget = kMaxSpilledBodies)
      : engine_(Engine::with_default_steps(log_.sink())) {
    // As the token gate does for a caller with a token.
    engine_->use([](Context& c) {
      if (c.header("X-Token-Free").empty()) c.set(std::string(kCallerClaimsKey), true);
    });
    engine_->POST(
        "/echo", [](Context& c) { c.text(status::ok, describe(c.body())); }, "echo");
    engine_->POST(
        "/hold",
        [this](Context& c) {
          held_.count_down();
          release_.wait();
          c.text(status::ok, describe(c.body()));
        },
        "hold");
    server_.emplace(*engine_, std::nullopt,
                    ServerOptions{.io_threads = 2,
                                  .worker_threads = 4,
                                  .max_bodies_in_memory = kBudget,
                                  .max_spilled_bodies = file_budget,
                                  .timeouts = {.linger = 2s, .body_room = room_wait}});
  }
  ~BodyBudgetTest() override {
    release_.count_down();
    if (holder_.joinable()) holder_.join();
  }

  // Starts a request that holds kHeldBody bytes of the budget until release_.
  void hold_most_of_the_budget() {
    holder_ = std::thread([this] {
      HttpClient http(server_->port());
      held_answer_.set_value(http.post("/hold", std::string(kHeldBody, 'h')));
    });
    held_.wait();
  }

  HttpResponse post(std::string target, std::string body, std::string content_type,
                    bool chunked = false, bool token_free = false) {
    HttpClient http(server_->port());
    testing::Headers headers = {{"Content-Type", std::move(content_type)}};
    if (token_free) headers.emplace_back("X-Token-Free", "1");
    return http.send({.method = "POST",
                      .target = std::move(target),
                      .headers = std::move(headers),
                      .body = std::move(body),
                      .chunked = chunked});
  }

  // Connections that declare `declared` bytes to /echo and send `sent` of them.
  std::vector<std::unique_ptr<StalledSender>> stall(std::size_t count, std::size_t declared,
                                                    std::size_t sent, bool token_free) {
    const std::string head =
        "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\n" +
        std::string(token_free ? "X-Token-Free: 1\r\n" : "") +
        "Content-Length: " + std::to_string(declared) + "\r\n\r\n";
    std::vector<std::unique_ptr<StalledSender>> senders;
    for (std::size_t i = 0; i < count; ++i) {
      senders.push_back(std::make_unique<StalledSender>(server_->port(), head, sent));
    }
    std::this_thread::sleep_for(200ms);  // what they sent has been read
    return senders;
  }

  CapturedLog log_;
  std::unique_ptr<Engine> engine_;
  std::optional<RunningServer> server_;
  std::latch held_{1};
  std::latch release_{1};
  std::promise<HttpResponse> held_answer_;
  std::thread holder_;
};

TEST_F(BodyBudgetTest, APlainBodyWithoutRoomWaitsThenIsAnswered503AndClosed) {
  hold_most_of_the_budget();
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "growing (chunked)" : "declared");
    log_.clear();
    const auto start = std::chrono::steady_clock::now();
    const HttpResponse r = post("/echo", std::string(kOtherBody, 'a'), "text/plain", chunked);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_EQ(r.status, 503u);
    EXPECT_EQ(r.body, "503 Service Unavailable");
    EXPECT_FALSE(r.keep_alive);
    ASSERT_EQ(log_.request_lines().size(), 1u);
    EXPECT_THAT(log_.request_lines().front(), HasSubstr("| 503 |"));
  }
  release_.count_down();
  EXPECT_EQ(held_answer_.get_future().get().body, "size=786432 spilled=0");
}

TEST_F(BodyBudgetTest, AMultipartBodyWithoutRoomInMemoryGoesToItsFile) {
  hold_most_of_the_budget();
  MultipartBody multipart;
  multipart.file("file", "a.bin", "application/octet-stream", std::string(kOtherBody, 'm'));
  const std::string content_type = multipart.content_type();
  const std::string body = multipart.finish();
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "growing (chunked)" : "declared");
    const HttpResponse r = post("/echo", body, content_type, chunked);
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, "size=" + std::to_string(body.size()) + " spilled=1");
  }
}

TEST_F(BodyBudgetTest, BodiesThatFitTheBudgetOneAfterAnotherAllPass) {
  // What each body held went back when it was released.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(post("/echo", std::string(kHeldBody, 'a'), "text/plain", i % 2 == 1).body,
              "size=786432 spilled=0");
  }
}

// Before the fix a declared length took its room on the head alone: four heads declaring
// most of the budget each left nothing for anyone else.
TEST_F(BodyBudgetTest, ADeclaredLengthTakesRoomOnlyAsItsBytesArrive) {
  const auto senders = stall(4, kBudget - 64 * kKiB, kKiB, /*token_free=*/false);
  const auto start = std::chrono::steady_clock::now();
  const HttpResponse r = post("/echo", std::string(kOtherBody / 2, 'a'), "text/plain");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, "size=262144 spilled=0");
}

// Before the fix the four heads took all the room they declared, and a caller with a token
// waited for room that never came.
TEST_F(BodyBudgetTest, CallersWithoutATokenHoldAQuarterOfTheBudgetTogether) {
  // Two bodies fill the quarter; two more find no room, wait, and are answered 503.
  const auto holding = stall(2, kBudget / 8, kBudget / 8 - 1, /*token_free=*/true);
  const auto refused = stall(2, kBudget / 8, kBudget / 8 - 1, /*token_free=*/true);
  auto start = std::chrono::steady_clock::now();
  HttpResponse r = post("/echo", std::string(640 * kKiB, 'a'), "text/plain");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, "size=655360 spilled=0");

  // Another caller without a token finds the quarter taken: the same wait, the same 503.
  start = std::chrono::steady_clock::now();
  r = post("/echo", std::string(100 * kKiB, 'a'), "text/plain", false, /*token_free=*/true);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
  EXPECT_EQ(r.status, 503u);
  EXPECT_EQ(r.body, "503 Service Unavailable");
}

class BodyBudgetLongWaitTest : public BodyBudgetTest {
 protected:
  BodyBudgetLongWaitTest() : BodyBudgetTest(20s) {}
};

TEST_F(BodyBudgetLongWaitTest, RoomThatComesFreeLetsAWaitingBodyGoOn) {
  hold_most_of_the_budget();
  auto waiting = std::async(std::launch::async, [this] {
    return post("/echo", std::string(kOtherBody, 'w'), "text/plain");
  });
  EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
  release_.count_down();
  const HttpResponse r = waiting.get();
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, "size=524288 spilled=0");
  EXPECT_EQ(held_answer_.get_future().get().status, 200u);
}

class FileBudgetTest : public BodyBudgetTest {
 protected:
  FileBudgetTest() : BodyBudgetTest(300ms, /*file_budget=*/kBudget) {}
};

TEST_F(FileBudgetTest, AMultipartBodyWithoutRoomInMemoryOrFilesIsAnswered503) {
  MultipartBody multipart;
  multipart.file("file", "a.bin", "application/octet-stream", std::string(kBudget, 'f'));
  const std::string content_type = multipart.content_type();
  const HttpResponse r = post("/echo", multipart.finish(), content_type);
  EXPECT_EQ(r.status, 503u);
  EXPECT_FALSE(r.keep_alive);
}

}  // namespace
}  // namespace vantro::http
