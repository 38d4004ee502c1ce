// Request framing on the real engine: requests that readers could frame differently are
// answered a plain 400 before any route runs, and the connection is closed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "http/context.hpp"
#include "running_server.hpp"

namespace vantro::http {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Both routes add to one counter, so a test can tell from handled_ alone whether any handler ran,
// whichever request reached it.
class FramingTest : public ::testing::Test {
 protected:
  FramingTest() : engine_(Engine::with_default_steps(log_.sink())) {
    engine_->POST(
        "/api/chat_records/",
        [this](Context& c) {
          ++handled_;
          c.text(beast_http::status::ok, "body:" + std::string(c.body().bytes()));
        },
        "upload");
    engine_->GET(
        "/smuggled",
        [this](Context& c) {
          ++handled_;
          c.text(beast_http::status::ok, "smuggled");
        },
        "smuggled");
    // Started only once both routes are registered, because constructing RunningServer already
    // listens and starts serving the engine it refers to.
    server_.emplace(*engine_, std::nullopt, Timeouts{.linger = std::chrono::milliseconds(200)});
  }

  // The text returned may hold several answers back to back, which is how the tests notice a
  // second request being served on the same connection.
  std::string send(std::string_view request) {
    return testing::send_raw(server_->port(), request, std::chrono::seconds(3));
  }

  // Declared first because the engine is built from its sink, which keeps a pointer to this
  // object. Members are destroyed in reverse order, so the server stops before the engine, the
  // counter and the log go away.
  CapturedLog log_;
  // Atomic because handlers run on the server's threads while the test reads it from its own.
  std::atomic<int> handled_ = 0;
  std::unique_ptr<Engine> engine_;
  std::optional<RunningServer> server_;
};

constexpr std::string_view kPlain400 = "HTTP/1.1 400 Bad Request\r\n";

TEST_F(FramingTest, UnframedRequestsGetAPlain400AndTheConnectionCloses) {
  // A complete, valid request: a server that misjudged where the one before it ends would answer
  // this with a 200 and raise handled_.
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  // "xchunked" ends in the letters of "chunked", so comparing only the tail of the value would
  // wrongly accept it. With "chunked, gzip" the last coding does not mark where the body ends. The
  // folded cases continue X-Long on a line starting with a space or a tab.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"coding other than chunked last",
       "POST /api/chat_records/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\n" +
           smuggled},
      {"chunked not last",
       "POST /api/chat_records/ HTTP/1.1\r\nHost: x\r\n"
       "Transfer-Encoding: chunked, gzip\r\n\r\n" +
           smuggled},
      {"transfer coding on HTTP/1.0",
       "POST /api/chat_records/ HTTP/1.0\r\n"
       "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
           smuggled},
      {"no Host", "POST /api/chat_records/ HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}"},
      {"two Hosts",
       "POST /api/chat_records/ HTTP/1.1\r\nHost: x\r\nHost: y\r\n"
       "Content-Length: 2\r\n\r\n{}"},
      {"folded line",
       "POST /api/chat_records/ HTTP/1.1\r\nHost: x\r\nX-Long: a\r\n b\r\n"
       "Content-Length: 2\r\n\r\n{}"},
      {"folded with a tab",
       "POST /api/chat_records/ HTTP/1.1\r\nHost: x\r\nX-Long: a\r\n\tb\r\n"
       "Content-Length: 2\r\n\r\n{}"},
  };
  for (const auto& [name, request] : cases) {
    SCOPED_TRACE(name);
    const std::string answer = send(request);
    // The version is left out of the match because one case is an HTTP/1.0 request.
    EXPECT_THAT(answer, HasSubstr(" 400 Bad Request\r\n"));
    EXPECT_THAT(answer, EndsWith("\r\n\r\n400 Bad Request"));  // one answer, no envelope
    // rfind gives the last match, so position 0 means that there is exactly one status line and
    // nothing precedes it.
    EXPECT_EQ(answer.rfind("HTTP/1."), 0u);
    // HTTP/1.0 closes by default, so the header is demanded only of an HTTP/1.1 answer.
    if (answer.starts_with("HTTP/1.1")) {
      EXPECT_THAT(answer, HasSubstr("Connection: close\r\n"));
    }
    const auto lines = log_.request_lines();
    // Fatal, since front() on an empty vector is undefined. A count of one also shows that the
    // smuggled bytes were not logged as a request.
    ASSERT_EQ(lines.size(), 1u) << "not logged";
    EXPECT_THAT(lines.front(), HasSubstr("| 400 |"));
    // Each case expects exactly one line, so the previous one must be gone.
    log_.clear();
  }
  EXPECT_EQ(handled_, 0);
}

TEST_F(FramingTest, RequestsTheParserRefusesStayRefused) {
  // Each pair of framings would disagree on real bytes. Beside chunked, a length of 2 takes "0\r"
  // as the body and leaves "\n\r\n" behind, while chunked framing finds an empty body. With
  // lengths 2 and 3, one reader is finished after "{}" and the other waits for a further byte.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Content-Length beside chunked",
       "POST /api/chat_records/ HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n"
       "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
      {"two different lengths",
       "POST /api/chat_records/ HTTP/1.1\r\nHost: x\r\n"
       "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}"},
      {"chunked then another line",
       "POST /api/chat_records/ HTTP/1.1\r\nHost: x\r\n"
       "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n"
       "\r\n"
       "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"bad version", "GET /smuggled HTTP/1.x\r\nHost: x\r\n\r\n"},
      {"space before the colon", "GET /smuggled HTTP/1.1\r\nHost : x\r\n\r\n"},
  };
  for (const auto& [name, request] : cases) {
    SCOPED_TRACE(name);
    EXPECT_THAT(send(request), StartsWith(kPlain400));
  }
  EXPECT_EQ(handled_, 0);
}

// The counterpart of the refusals: forms close to the refused ones must still reach the handler.
TEST_F(FramingTest, SoundlyFramedRequestsAreServed) {
  // The chunk "2\r\n{}\r\n" decodes to "{}", so all cases expect the same body. In the second case
  // chunked is the last coding across two lines, in any letter case, and the gzip named before it
  // is not undone. HTTP/1.0 needs neither Host nor Connection: close.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"chunked",
       "POST /api/chat_records/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
       "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n"},
      {"chunked in other letters after another coding line",
       "POST /api/chat_records/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
       "Transfer-Encoding: gzip\r\nTransfer-Encoding: CHUNKED\r\n\r\n2\r\n{}\r\n0\r\n\r\n"},
      {"length",
       "POST /api/chat_records/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
       "Content-Length: 2\r\n\r\n{}"},
      {"HTTP/1.0 without Host", "POST /api/chat_records/ HTTP/1.0\r\nContent-Length: 2\r\n\r\n{}"},
      {"blank inside a value",
       "POST /api/chat_records/ HTTP/1.1\r\nHost: x\r\n"
       "X-Text: a  b\r\nConnection: close\r\nContent-Length: 2\r\n\r\n{}"},
  };
  for (const auto& [name, request] : cases) {
    SCOPED_TRACE(name);
    const std::string answer = send(request);
    EXPECT_THAT(answer, HasSubstr(" 200 OK\r\n"));
    EXPECT_THAT(answer, EndsWith("body:{}"));
  }
  // One run per case: a request handled twice or not at all changes the sum.
  EXPECT_EQ(handled_, static_cast<int>(cases.size()));
}

// Three requests go out in one write. The first is served, the second names a coding other than
// chunked and is refused, and the third must be dropped with the connection.
TEST_F(FramingTest, AKeptAliveConnectionIsClosedAtTheUnframedRequest) {
  const std::string answer = send(
      "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /api/chat_records/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\n\r\n"
      "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_THAT(answer, StartsWith("HTTP/1.1 200 OK\r\n"));
  // The first body runs straight into the next status line, so the 400 is the second answer on
  // this connection.
  EXPECT_THAT(answer, HasSubstr("smuggledHTTP/1.1 400 Bad Request\r\n"));
  EXPECT_THAT(answer, EndsWith("400 Bad Request"));
  EXPECT_EQ(handled_, 1);
}

}  // namespace
}  // namespace vantro::http
