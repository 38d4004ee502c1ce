// The steps before a handler decide on the header alone: a request they answer never has
// its body read or waits for a worker, and only a request that reaches its handler has its
// body read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "http/context.hpp"
#include "running_server.hpp"

namespace vantro::http {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using status = beast_http::status;

// The group's step refuses requests without X-Pass, so a test picks between refusal and handling
// by one header. Paths outside /api do not meet that step.
class GateTest : public ::testing::Test {
 protected:
  GateTest() : engine_(Engine::with_default_steps(log_.sink())) {
    RouterGroup api = engine_->group("/api");
    api.use([](Context& c) {
      // An absent header reads as empty, so leaving X-Pass out is enough to get the 401.
      if (c.header("X-Pass").empty()) c.abort_with_status(status::unauthorized);
    });
    api.POST(
        "/echo",
        [this](Context& c) {
          // Only the echo handler counts; a run of the crash route leaves handled_ unchanged.
          ++handled_;
          c.text(status::ok, "body:" + std::string(c.body().bytes()));
        },
        "echo");
    api.GET(
        "/crash", [](Context&) -> void { throw std::runtime_error("handler blew up"); }, "crash");
    server_.emplace(*engine_, std::nullopt, Timeouts{.linger = std::chrono::milliseconds(200)});
  }

  std::string send(std::string_view bytes) {
    return testing::send_raw(server_->port(), bytes, std::chrono::seconds(3));
  }

  // The engine's sink points into this object, so it is declared before the engine and outlives
  // both it and the server.
  CapturedLog log_;
  std::atomic<int> handled_ = 0;
  std::unique_ptr<Engine> engine_;
  std::optional<RunningServer> server_;
};

// Sent behind another request to see whether the connection survived: it matches no route, so its
// 404 text shows that it was read from its proper start. Connection: close ends the exchange after
// it.
constexpr std::string_view kNext = "GET /nowhere HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

TEST_F(GateTest, ARefusedRequestIsAnsweredBeforeItsBodyArrives) {
  // Only the header of a 32 MiB body is sent: the answer cannot wait for the body.
  const std::string answer =
      send("POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 33554432\r\n\r\n");
  EXPECT_THAT(answer, StartsWith("HTTP/1.1 401 Unauthorized\r\n"));
  // The client still owes the announced body, so no next request could be told apart from it on
  // this connection.
  EXPECT_THAT(answer, HasSubstr("Connection: close\r\n"));
  EXPECT_EQ(handled_, 0);
  ASSERT_EQ(log_.request_lines().size(), 1u);
  EXPECT_THAT(log_.request_lines().front(), HasSubstr("| 401 |"));
}

// If the unread body stayed in the stream, its bytes, such as "0123456789", would be taken for the
// start of the next request and kNext would not get its 404.
TEST_F(GateTest, ASmallUnreadBodyIsDroppedAndTheConnectionGoesOn) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"refused, with a length",
       "POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n0123456789"},
      {"refused, chunked",
       "POST /api/echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5\r\n01234\r\n0\r\n\r\n"},
      {"no route", "POST /elsewhere HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"},
      {"redirect", "POST /api/echo/ HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"},
  };
  for (const auto& [name, request] : cases) {
    SCOPED_TRACE(name);
    const std::string answer = send(request + std::string(kNext));
    EXPECT_THAT(answer, EndsWith("404 page not found"));  // the next request was served
    // The search starts at 1 to skip the status line at position 0. It is needed because the "no
    // route" case gets a 404 of its own, which would satisfy the check above without a second
    // answer.
    EXPECT_NE(answer.find("HTTP/1.1 ", 1), std::string::npos) << "one answer only";
  }
  EXPECT_EQ(handled_, 0);
}

TEST_F(GateTest, ALargeUnreadBodyClosesTheConnectionAfterTheAnswer) {
  // One byte past the limit, the smallest body that must not be drained.
  const std::string body(kMaxDrainedBody + 1, 'a');
  const std::string answer =
      send("POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body + std::string(kNext));
  EXPECT_THAT(answer, StartsWith("HTTP/1.1 401 Unauthorized\r\n"));
  // The body is sent in full with kNext behind it, so a server that read on would have answered
  // 404 here.
  EXPECT_THAT(answer, Not(HasSubstr("404")));
}

TEST_F(GateTest, ARequestThatReachesItsHandlerHasItsBodyRead) {
  const std::string answer =
      send("POST /api/echo HTTP/1.1\r\nHost: x\r\nX-Pass: 1\r\nContent-Length: 5\r\n\r\nhello" +
           std::string(kNext));
  EXPECT_THAT(answer, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(answer, HasSubstr("body:hello"));
  EXPECT_THAT(answer, EndsWith("404 page not found"));
  EXPECT_EQ(handled_, 1);
  const auto lines = log_.request_lines();
  // One line for the echo and one for kNext, in the order served. Fatal, because the checks below
  // index into the vector.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr("| 200 |"));
  // The log writes the path in quotes, so the quotes are part of the match.
  EXPECT_THAT(lines[0], HasSubstr("\"/api/echo\""));
}

// X-Pass lets the request through the group's step, so the exception comes from the handler
// itself. The capture covers the whole process and must begin before the request, as the report is
// written on a server thread.
TEST_F(GateTest, ACrashInAHeldHandlerIsRecoveredAndLogged) {
  ::testing::internal::CaptureStderr();
  const std::string answer =
      send("GET /api/crash HTTP/1.1\r\nHost: x\r\nX-Pass: 1\r\nConnection: close\r\n\r\n");
  const std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(answer, StartsWith("HTTP/1.1 500 Internal Server Error\r\n"));
  EXPECT_THAT(report, HasSubstr("handler blew up"));
  ASSERT_EQ(log_.request_lines().size(), 1u);
  EXPECT_THAT(log_.request_lines().front(), HasSubstr("| 500 |"));
}

// Such a client holds its body back until told to go on. A final 401 replaces the 100 Continue,
// and since the client may or may not still send its 5 bytes, the connection cannot be reused.
TEST_F(GateTest, AClientWaitingForContinueIsAnsweredAndClosedWhenRefused) {
  const std::string answer = send(
      "POST /api/echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
      "Content-Length: 5\r\n\r\n");
  EXPECT_THAT(answer, StartsWith("HTTP/1.1 401 Unauthorized\r\n"));
  EXPECT_THAT(answer, Not(HasSubstr("100 Continue")));
  EXPECT_THAT(answer, HasSubstr("Connection: close\r\n"));
}

}  // namespace
}  // namespace vantro::http
