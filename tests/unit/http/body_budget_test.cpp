// The bodies of all connections share one budget: a body that finds no room waits for a
// while and is then answered 503, a multipart body goes to its file instead, and room that
// comes free lets a waiting body go on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <thread>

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

std::string describe(const RequestBody& body) {
  return "size=" + std::to_string(body.size()) + " spilled=" + std::to_string(body.spilled());
}

class BodyBudgetTest : public ::testing::Test {
 protected:
  explicit BodyBudgetTest(std::chrono::milliseconds room_wait = 500ms,
                          std::uint64_t file_budget = kMaxSpilledBodies)
      : engine_(Engine::with_default_steps(log_.sink())) {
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
                    bool chunked = false) {
    HttpClient http(server_->port());
    return http.send({.method = "POST",
                      .target = std::move(target),
                      .headers = {{"Content-Type", std::move(content_type)}},
                      .body = std::move(body),
                      .chunked = chunked});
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
