// The engine served for real: routing, groups and steps, redirects, the not-found answer,
// crash recovery, keep-alive and the request log.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string_view>

#include "http/context.hpp"
#include "running_server.hpp"

namespace vantro::http {
namespace {

using ::testing::HasSubstr;
using testing::HttpClient;
using testing::HttpResponse;
using ::testing::Not;
using status = beast_http::status;

// A step that leaves its name in the "X-Steps" answer header.
HandlerFunc mark(std::string name) {
  return [name](Context& c) {
    // What earlier steps left is read back from the answer itself, so the names add up in the
    // order the steps ran: with "engine" there already, "api" makes it "engine,api".
    std::string steps(c.response_header("X-Steps"));
    c.set_header("X-Steps", steps.empty() ? name : steps + "," + name);
  };
}

// The text is captured by value because the handler outlives this call: it is kept with the route
// and runs later, when a request comes.
HandlerFunc answer(std::string text) {
  return [text](Context& c) { c.text(status::ok, text); };
}

// "post_id=7;comment_id=9"
void echo_params(Context& c) {
  std::string out;
  // The separator goes in front of every pair but the first, since only then is the text still
  // empty.
  for (const auto& [name, value] : c.params()) out += (out.empty() ? "" : ";") + name + "=" + value;
  c.text(status::ok, out);
}

// The members build on each other in the order they are declared: the engine takes the log's sink,
// the server takes the engine. They are destroyed in reverse, so the server goes first and the log
// last. Keep that order when adding members.
class EngineTest : public ::testing::Test {
 protected:
  EngineTest() : engine_(Engine::with_default_steps(log_.sink())) {
    engine_->use(mark("engine"));
    RouterGroup api = engine_->group("/api");
    // Added before the "/post" and "/guarded" groups are made from this one, so their routes carry
    // "api" too.
    api.use(mark("api"));
    RouterGroup post = api.group("/post");
    post.GET("/", answer("list"), "post.List");
    post.GET("/:post_id", echo_params, "post.Query");
    // A fixed segment beside a parameter: "/api/post/new" must reach this route although
    // "/:post_id" fits as well and was registered first.
    post.GET("/new", answer("new"), "post.New");
    post.POST("/:post_id/like", echo_params, "post.Like");
    post.DELETE("/:post_id/comments/:comment_id", echo_params, "post.DeleteComment");
    // One route with a closing slash and, next, one without, so that redirects can be checked in
    // both directions.
    api.POST("/chat_records/", answer("uploaded"), "chatrecord.Upload");
    api.POST("/users/wx/login", answer("login"), "wx.WxLogin");
    api.GET(
        "/crash", [](Context&) { throw std::runtime_error("handler blew up"); }, "crash");
    api.GET(
        "/crash_after_write",
        [](Context& c) {
          // The answer is complete before the throw, which lets a test see whether recovery
          // replaces it.
          c.text(status::ok, "partial");
          throw std::logic_error("late failure");
        },
        "crash");
    api.GET(
        "/errors",
        [](Context& c) {
          c.add_error("first");
          c.add_error("second");
          c.text(status::ok, "");
        },
        "errors");
    api.GET(
        "/client_ip", [](Context& c) { c.text(status::ok, c.client_ip()); }, "ip");
    api.GET(
        "/info",
        [](Context& c) {
          c.text(status::ok, std::string(c.method_text()) + " " + c.path() + " " + c.raw_query() +
                                 " " + std::string(c.header("x-test")) + " " +
                                 (c.is_tls() ? "tls" : "plain"));
        },
        "info");

    RouterGroup guarded = api.group("/guarded");
    guarded.use([](Context& c) {
      // Aborting keeps the later handlers from running but does not leave this function, so the
      // value below is stored for a refused request too.
      if (c.header("X-Pass").empty()) c.abort_with_status(status::unauthorized);
      c.set("user", 7);
    });
    // The value is dereferenced without a check. That holds because the group's step stores "user"
    // as an int before this handler runs; another type or key there would break it.
    guarded.GET(
        "/", [](Context& c) { c.text(status::ok, std::to_string(*c.get_as<int>("user"))); },
        "guarded");
    // A step added to a group affects routes registered after it only.
    guarded.GET("/before", answer("before"), "before");
    guarded.use(mark("late-group"));
    guarded.GET("/after", answer("after"), "after");

    engine_->GET("/api/files/:file_id", echo_params, "file.Download");
    // Engine-wide steps added now reach the not-found answer, not the routes above.
    engine_->use(mark("late-engine"));
    // The server starts last, with all routes and steps in place; the tests only send requests.
    server_.emplace(*engine_);
  }

  HttpClient client() { return HttpClient(server_->port()); }

  CapturedLog log_;
  std::unique_ptr<Engine> engine_;
  std::optional<RunningServer> server_;
};

TEST_F(EngineTest, RoutesWithParameters) {
  struct Case {
    std::string method, target;
    unsigned status;
    std::string body, steps;
  };
  // In a path "%20" is decoded but "+" stays a plus, unlike in a form. The steps show what each
  // route took at registration: "/api/files" hangs on the engine itself and so lacks "api", and
  // "late-engine" appears nowhere.
  const std::vector<Case> cases = {
      {"GET", "/api/post/", 200, "list", "engine,api"},
      {"GET", "/api/post/42?x=1", 200, "post_id=42", "engine,api"},
      {"GET", "/api/post/new", 200, "new", "engine,api"},
      {"GET", "/api/post/a%20b+c", 200, "post_id=a b+c", "engine,api"},
      {"POST", "/api/post/5/like", 200, "post_id=5", "engine,api"},
      {"DELETE", "/api/post/7/comments/9", 200, "post_id=7;comment_id=9", "engine,api"},
      {"GET", "/api/files/0123abcd", 200, "file_id=0123abcd", "engine"},
      {"GET", "/api/guarded/before", 200, "before", "engine,api"},
      {"GET", "/api/guarded/after", 200, "after", "engine,api,late-group"},
  };
  HttpClient http = client();
  for (const Case& c : cases) {
    // The header is sent with every case because the guarded routes answer 401 without it; the
    // other routes pay no attention to it.
    const HttpResponse r = http.send({.method = c.method,
                                      .target = c.target,
                                      .headers = {{"X-Pass", "1"}},
                                      .body = {},
                                      .chunked = false});
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
    EXPECT_EQ(r.header("X-Steps"), c.steps) << c.target;
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8") << c.target;
  }
}

TEST_F(EngineTest, TrailingSlashRedirectsRunNoStep) {
  struct Case {
    std::string method, target;
    unsigned status;
    std::string location;
  };
  // GET is redirected with 301, the other methods with 307, which obliges the client to repeat the
  // same method and body. The query moves along to the new location: "?page=2" ends up after the
  // added slash.
  const std::vector<Case> cases = {
      {"GET", "/api/post", 301, "/api/post/"},
      {"GET", "/api/post?page=2", 301, "/api/post/?page=2"},
      {"GET", "/api/post/42/", 301, "/api/post/42"},
      {"POST", "/api/chat_records", 307, "/api/chat_records/"},
      {"POST", "/api/users/wx/login/", 307, "/api/users/wx/login"},
      {"DELETE", "/api/post/7/comments/9/", 307, "/api/post/7/comments/9"},
  };
  HttpClient http = client();
  for (const Case& c : cases) {
    const HttpResponse r = http.send(
        {.method = c.method, .target = c.target, .headers = {}, .body = "{}", .chunked = false});
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.header("Location"), c.location) << c.target;
    EXPECT_FALSE(r.has_header("X-Steps")) << c.target;
  }
  // The request log is itself a step of the chain, so a redirect leaves no line.
  EXPECT_TRUE(log_.request_lines().empty());
}

TEST_F(EngineTest, UnmatchedRequestsRunTheEngineStepsAndGet404) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"GET", "/nowhere"},
      {"PUT", "/api/post/"},         // a known path with another method: no 405
      {"OPTIONS", "/api/guarded/"},  // no route for preflights
      {"GET", "/"},                  // the root is never redirected
      {"PATCH", "/api/post"},        // no PATCH routes at all, so no redirect either
  };
  HttpClient http = client();
  for (const auto& [method, target] : cases) {
    const HttpResponse r = http.send(
        {.method = method, .target = target, .headers = {}, .body = {}, .chunked = false});
    EXPECT_EQ(r.status, 404u) << method << " " << target;
    EXPECT_EQ(r.body, "404 page not found") << target;
    EXPECT_EQ(r.header("Content-Type"), "text/plain") << target;
    // The chain for unmatched requests holds engine-wide steps only. "api" is missing even for
    // targets under "/api", while "late-engine" is there although it was added after all the
    // routes.
    EXPECT_EQ(r.header("X-Steps"), "engine,late-engine") << target;
  }
  const auto lines = log_.request_lines();
  ASSERT_EQ(lines.size(), cases.size());
  // Lines come in the order of the requests, so index 1 is the PUT case.
  EXPECT_THAT(lines[1], HasSubstr("| 404 |"));
  EXPECT_THAT(lines[1], HasSubstr("| PUT      \"/api/post/\"\n"));
}

TEST_F(EngineTest, AStepThatAbortsEndsTheChain) {
  HttpClient http = client();
  const HttpResponse refused = http.get("/api/guarded/");
  // The empty body shows that the handler did not run, as it would have written "7".
  EXPECT_EQ(refused.status, 401u);
  EXPECT_EQ(refused.body, "");
  const HttpResponse passed = http.get("/api/guarded/", {{"X-Pass", "yes"}});
  EXPECT_EQ(passed.status, 200u);
  EXPECT_EQ(passed.body, "7");  // the value the step stored
}

TEST_F(EngineTest, RequestDetailsReachTheHandler) {
  HttpClient http = client();
  const HttpResponse r =
      http.get("/api/info?a=%20b&c", {{"X-Test", "first"}, {"X-Test", "second"}});
  // The query arrives undecoded and apart from the path. Of the two equal headers the first one
  // counts, and the handler finds it by a lower-case name.
  EXPECT_EQ(r.body, "GET /api/info a=%20b&c first plain");
}

TEST_F(EngineTest, CrashesBecome500AndTheServerGoesOn) {
  ::testing::internal::CaptureStderr();
  // The server runs inside the test process, so capturing stderr here catches its report. The
  // capture has to start before the request and is read once the answer has come.
  HttpClient http = client();
  const HttpResponse crashed = http.get("/api/crash", {{"Authorization", "secret-token"}});
  const std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(crashed.status, 500u);
  EXPECT_EQ(crashed.body, "");
  EXPECT_THAT(report, HasSubstr("panic recovered"));
  EXPECT_THAT(report, HasSubstr("handler blew up"));
  EXPECT_THAT(report, HasSubstr("GET /api/crash HTTP/1.1\r\n"));
  // The report repeats the request head but masks the credentials, so the token must appear
  // nowhere in it.
  EXPECT_THAT(report, HasSubstr("Authorization: *\r\n"));
  EXPECT_THAT(report, Not(HasSubstr("secret-token")));
  // Frames name their functions and source lines.
  EXPECT_THAT(report, ::testing::ContainsRegex(R"(vantro::http::[A-Za-z_:]+.* at [^ ]+\.cpp:[0-9]+)"));

  HttpClient fresh = client();
  EXPECT_EQ(fresh.get("/api/post/").body, "list");
  // The first line belongs to the crashed request. It shows 500, so the log step saw the status
  // that recovery had set.
  EXPECT_THAT(log_.request_lines().front(), HasSubstr("| 500 |"));
}

// Once a handler has written its answer, a later exception no longer turns it into a 500. Stderr
// is captured only to keep the report out of the test output.
TEST_F(EngineTest, ACrashAfterTheAnswerWasWrittenKeepsTheAnswer) {
  ::testing::internal::CaptureStderr();
  const HttpResponse r = client().get("/api/crash_after_write");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, "partial");
}

TEST_F(EngineTest, RequestLogLineLayout) {
  HttpClient http = client();
  http.get("/api/post/42?x=%22y%22");
  const auto lines = log_.request_lines();
  ASSERT_EQ(lines.size(), 1u);
  // The latency differs from run to run, so the pattern fixes its form and unit only. Its first
  // group includes the padding spaces, which the width check below needs. The target is logged as
  // sent, with "%22" left encoded.
  static const std::regex layout(
      R"(\[VANTRO\] \d{4}/\d\d/\d\d - \d\d:\d\d:\d\d \| 200 \| ( *[.0-9]+(ns|µs|ms|s)) \|       127\.0\.0\.1 \| GET      "/api/post/42\?x=%22y%22"\n)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[0], match, layout)) << lines[0];
  const std::string latency = match[1];
  // The column is 13 characters wide, but "µ" takes two bytes in UTF-8 and size() counts bytes. "
  // 123.456µs" has 14 bytes, less one makes 13; with "ms" nothing is taken off.
  EXPECT_EQ(latency.size() - (latency.find("µ") == std::string::npos ? 0 : 1), 13u) << latency;
}

TEST_F(EngineTest, RequestLogClientAddressAndErrors) {
  struct Case {
    testing::Headers headers;
    std::string shown;
  };
  // The first entry of X-Forwarded-For that parses as an address wins, so "bogus" is passed over.
  // If none does, X-Real-IP is tried, and then the address of the connection. The log aligns the
  // result to the right in 15 columns.
  const std::vector<Case> cases = {
      {{}, "|       127.0.0.1 |"},
      {{{"X-Forwarded-For", "bogus, 203.0.113.9, 10.0.0.1"}}, "|     203.0.113.9 |"},
      {{{"X-Forwarded-For", "nonsense"}, {"X-Real-IP", "198.51.100.4"}}, "|    198.51.100.4 |"},
      {{{"X-Forwarded-For", "x"}, {"X-Real-IP", "y"}}, "|       127.0.0.1 |"},
  };
  HttpClient http = client();
  for (const Case& c : cases) {
    // Cleared for each case, so that exactly one line is left to compare.
    log_.clear();
    const HttpResponse r = http.get("/api/client_ip", c.headers);
    const auto lines = log_.request_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr(c.shown));
    // The roles are swapped on purpose: the logged column must contain the answer, which ties
    // client_ip() to what the log shows.
    EXPECT_THAT(c.shown, HasSubstr(r.body));
  }
  log_.clear();
  http.get("/api/errors");
  const auto lines = log_.request_lines();
  ASSERT_EQ(lines.size(), 1u);
  // Errors follow the request's line, numbered from 01 in the order they were added.
  EXPECT_THAT(lines[0],
              ::testing::EndsWith("\"/api/errors\"\nError #01: first\nError #02: second\n"));
}

TEST_F(EngineTest, RoutesAreAnnouncedAtRegistration) {
  // The count covers the whole chain at registration. For post.Query the 5 are two default steps,
  // "engine", "api" and the handler; file.Download has no group step and so 4. Steps added later
  // are not counted.
  const auto lines = log_.lines();
  EXPECT_THAT(lines,
              ::testing::Contains(
                  "[VANTRO-debug] GET    /api/post/:post_id        --> post.Query (5 handlers)\n"));
  EXPECT_THAT(
      lines,
      ::testing::Contains(
          "[VANTRO-debug] GET    /api/files/:file_id       --> file.Download (4 handlers)\n"));
}

TEST_F(EngineTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  HttpClient http = client();
  EXPECT_EQ(http.get("/api/post/").body, "list");
  EXPECT_EQ(http.get("/api/post/1").body, "post_id=1");
  // A 404 does not cost the connection either: the count below stays at one.
  EXPECT_EQ(http.get("/nowhere").status, 404u);
  EXPECT_EQ(http.connections_opened(), 1);
  EXPECT_FALSE(http.server_closed(std::chrono::milliseconds(200)));

  http.set_keep_alive(false);
  const HttpResponse last = http.get("/api/post/");
  EXPECT_FALSE(last.keep_alive);
}

TEST_F(EngineTest, HttpOneZeroClosesUnlessAskedToKeepAlive) {
  // HTTP/1.0 closes by default, where 1.1 keeps the connection open. The status line repeats the
  // request's version. The local variable hides the answer() helper within this test.
  const std::string answer = testing::send_raw(server_->port(), "GET /api/post/ HTTP/1.0\r\n\r\n");
  EXPECT_THAT(answer, ::testing::StartsWith("HTTP/1.0 200 OK\r\n"));
  EXPECT_THAT(answer, ::testing::EndsWith("\r\n\r\nlist"));
}

TEST_F(EngineTest, MalformedRequestsNeverReachTheEngine) {
  struct Case {
    std::string request, status_line;
  };
  // A bad escape in the target, a line that is no request line, and a header of 70000 bytes. All
  // are refused before any step runs, hence the empty log at the end.
  const std::vector<Case> cases = {
      {"GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"NOT A REQUEST\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET / HTTP/1.1\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(testing::send_raw(server_->port(), c.request),
                ::testing::StartsWith(c.status_line));
  }
  EXPECT_TRUE(log_.request_lines().empty());
}

TEST_F(EngineTest, ExpectContinueIsAnswered) {
  // The expectation is matched without regard to case.
  for (const std::string_view expectation : {"100-continue", "100-Continue"}) {
    // The doubled braces make fmt write a plain "{}", the two bytes that Content-Length announces.
    // The interim 100 answer must come first, then the real one on the same connection.
    const std::string answer = testing::send_raw(
        server_->port(), fmt::format("POST /api/chat_records/ HTTP/1.1\r\nHost: x\r\nExpect: {}\r\n"
                                     "Connection: close\r\nContent-Length: 2\r\n\r\n{{}}",
                                     expectation));
    EXPECT_THAT(answer, ::testing::StartsWith("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"))
        << expectation;
    EXPECT_THAT(answer, ::testing::EndsWith("uploaded")) << expectation;
  }
}

}  // namespace
}  // namespace vantro::http
