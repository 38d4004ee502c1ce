// Values from callers (and from the code-to-session endpoint) that hold a line feed, sent
// through the real server at the most detailed log level: each reaches the log with its
// control characters escaped, so no value can begin a line that passes for one of the
// server's own.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/api_fixture.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace t = vantro::testing;

// What every value below carries: a line feed, then the start of a server line.
constexpr std::string_view kForged = "\n[SERVER] forged";
// The same as an escaped log value shows it.
constexpr std::string_view kEscaped = "\\n[SERVER] forged";

// The lines of `text` that begin with the forged server line.
std::vector<std::string> forged_lines(std::string_view text) {
  std::vector<std::string> found;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    if (line.starts_with(kForged.substr(1))) found.emplace_back(line);
    start = end + 1;
  }
  return found;
}

std::string forged(std::string_view before) {
  return std::string(before) + std::string(kForged);
}

class LogForgeryTest : public t::ApiTest {
 public:
  static void SetUpTestSuite() {
    t::ServerSettings settings;
    // Trace: the login's request and every statement with its bound values are written.
    settings.environment["VANTRO_LOG_LEVEL"] = "6";
    start_world(std::move(settings));
  }
};

// One request and where the value shows up escaped: the log file or standard error.
struct Case {
  std::string what;
  std::function<t::HttpResponse(t::ApiWorld&)> send;
  unsigned http_status = 200;
  bool on_standard_error = false;
};

t::HttpResponse login_with(t::ApiWorld& world, const std::string& code, std::string openid) {
  world.wechat.set_reply(code, t::FakeWeChatReply::OpenId(std::move(openid)));
  return world.client().post("/api/users/wx/login",
                             boost::json::serialize(boost::json::object{{"code", code}}));
}

// The token's user name holds the line feed too.
t::Headers forged_caller() {
  return t::authorization(t::token_for(7300, forged("tester")));
}

t::HttpResponse upload_file_named(t::ApiWorld& world, std::string_view encoded_name) {
  const std::string body = fmt::format(
      "--b\r\nContent-Disposition: form-data; name=\"file\"; filename*=UTF-8''{}\r\n"
      "Content-Type: text/plain\r\n\r\nhello\r\n--b--\r\n",
      encoded_name);
  t::Headers headers = forged_caller();
  headers.emplace_back("Content-Type", "multipart/form-data; boundary=b");
  return world.client().post("/api/files/", body, headers);
}

TEST_F(LogForgeryTest, ValuesWithALineFeedNeverStartALineOfTheirOwn) {
  const std::vector<Case> cases = {
      {"login code",
       [](t::ApiWorld& w) { return login_with(w, forged("code"), "openid-forgery-1"); }},
      {"OpenID from the code-to-session endpoint",
       [](t::ApiWorld& w) { return login_with(w, "code-forgery-2", forged("openid")); }},
      {"download id too short to look up",
       [](t::ApiWorld& w) {
         return w.client().get("/api/files/0123456789%0A%5BSERVER%5D%20forged");
       },
       400},
      {"download id of 32 characters",
       [](t::ApiWorld& w) {
         return w.client().get("/api/files/0123456789abcdef%0A%5BSERVER%5D%20forged");
       },
       404},
      {"post title",
       [](t::ApiWorld& w) {
         return w.client().post(
             "/api/post/",
             boost::json::serialize(boost::json::object{{"title", forged("t")}, {"content", "c"}}),
             forged_caller());
       }},
      {"chat record message",
       [](t::ApiWorld& w) {
         return w.client().post("/api/chat_records/",
                                boost::json::serialize(boost::json::object{
                                    {"role_id", 1}, {"direction", 1}, {"message", forged("m")}}),
                                forged_caller());
       }},
      {"uploaded file name, on standard error",
       [](t::ApiWorld& w) { return upload_file_named(w, "a%0A%5BSERVER%5D%20forged.txt"); }, 200,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t log_mark = world().log_mark();
    const std::size_t error_mark = world().server.standard_error().size();
    EXPECT_EQ(c.send(world()).status, c.http_status);
    const std::string log = world().log_since(log_mark);
    const std::string standard_error = world().server.standard_error().substr(error_mark);
    EXPECT_THAT(forged_lines(log), IsEmpty()) << log;
    EXPECT_THAT(forged_lines(standard_error), IsEmpty()) << standard_error;
    EXPECT_THAT(c.on_standard_error ? standard_error : log, HasSubstr(kEscaped));
  }
}

}  // namespace
