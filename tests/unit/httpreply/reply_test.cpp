// The envelope as clients receive it from the real engine: always HTTP 200 JSON, the three
// keys in order, and an empty body with a request-log error when it cannot be encoded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "json/value_types.hpp"
#include "served_engine.hpp"
#include "server/httpreply/httpreply.hpp"

namespace vantro::server::httpreply {
namespace {

using ::testing::ContainsRegex;
using ::testing::EndsWith;
using ::testing::SizeIs;
using vantro::testing::EngineLog;
using vantro::testing::HttpResponse;
using vantro::testing::ServedEngine;

struct PostReply {
  std::uint64_t PostId = 0;
  std::string Title;
};
// The order of the fields here is the order of the keys in the expected bodies.
constexpr auto describe(json::Type<PostReply>) {
  return json::record("PostReply", json::field("PostId", &PostReply::PostId).json("post_id"),
                      json::field("Title", &PostReply::Title).json("title"));
}

// A handler whose envelope is filled by `fill`.
template <class Fill>
http::HandlerFunc replying(Fill fill) {
  // The handler keeps its own copy of fill. That copy is const inside this lambda, so fill must be
  // callable without changing its captures.
  return [fill](http::Context& c) { with_reply(c, fill); };
}

// Each route takes a different way through the envelope code: untouched, left early, filled,
// failed, sent by hand, or holding a value that cannot be encoded.
class ReplyTest : public ::testing::Test {
 protected:
  ReplyTest() : engine_(http::Engine::with_default_steps(log_.sink())) {
    engine_->GET("/default", replying([](ReplyData&) {}), "default");
    engine_->GET(
        "/early",
        [](http::Context& c) {
          with_reply(c, [&](ReplyData& reply) {
            // Returning early skips only the rest of the filling; the envelope is still sent. The
            // other path returns nothing, so this form compiles only while fail returns void.
            if (!c.has_header("X-Caller")) return fail(reply, 404, "无法获取用户信息");
            reply.Data = PostReply{1, std::string(c.header("X-Caller"))};
          });
        },
        "early");
    engine_->GET("/data", replying([](ReplyData& reply) {
                   reply.Data = PostReply{12, "<b>bold</b> & more"};
                 }),
                 "data");
    // The 500 belongs to the envelope alone; the client still sees HTTP 200.
    engine_->GET("/failure_status",
                 replying([](ReplyData& reply) { fail(reply, 500, "数据库错误"); }), "failure");
    engine_->GET(
        "/preset_type",
        [](http::Context& c) {
          // The type is set before Reply is called, and the test expects Reply to keep it instead
          // of putting its own in place.
          c.set_header("Content-Type", "application/vnd.test+json");
          Reply(c, NewDefaultReplyData());
        },
        "preset");
    engine_->GET("/raw_json_not_json",
                 replying([](ReplyData& reply) { reply.Data = json::RawJson{"{not json"}; }),
                 "raw");
    // JSON has no way to write NaN or infinity, so encoding has to fail for both this route and
    // the next.
    engine_->GET("/nan", replying([](ReplyData& reply) {
                   reply.Data = std::numeric_limits<double>::quiet_NaN();
                 }),
                 "nan");
    engine_->GET("/infinity", replying([](ReplyData& reply) {
                   // 1.5 can be encoded and comes first, so the failure arises partway through the
                   // array. The body must still be empty, not a cut-off piece of JSON.
                   reply.Data = std::vector<double>{1.5, std::numeric_limits<double>::infinity()};
                 }),
                 "infinity");
    served_.emplace(*engine_);
  }

  EngineLog log_;
  std::unique_ptr<http::Engine> engine_;
  std::optional<ServedEngine> served_;
};

TEST(NewDefaultReplyData, Status200EmptyMessageNoData) {
  const ReplyData reply = NewDefaultReplyData();
  EXPECT_EQ(reply.Status, 200);
  EXPECT_EQ(reply.Message, "");
  // A Data without a value is what the envelope shows as "data":null.
  EXPECT_FALSE(reply.Data.has_value());
}

TEST_F(ReplyTest, EveryWayOutSendsTheEnvelopeAsHttp200Json) {
  struct Case {
    std::string target, body, content_type;
    vantro::testing::Headers headers = {};
  };
  // The "/early" route is asked twice, with and without X-Caller, to cover both of its ways out.
  const std::vector<Case> cases = {
      {"/early",
       R"({"status":200,"message":"","data":{"post_id":1,"title":"me"}})",
       "application/json; charset=utf-8",
       {{"X-Caller", "me"}}},
      {"/default", R"({"status":200,"message":"","data":null})", "application/json; charset=utf-8"},
      {"/early", R"({"status":404,"message":"无法获取用户信息","data":null})",
       "application/json; charset=utf-8"},
      {"/data",
       R"({"status":200,"message":"","data":{"post_id":12,"title":"\u003cb\u003ebold\u003c/b\u003e \u0026 more"}})",
       "application/json; charset=utf-8"},
      {"/failure_status", R"({"status":500,"message":"数据库错误","data":null})",
       "application/json; charset=utf-8"},
      {"/preset_type", R"({"status":200,"message":"","data":null})", "application/vnd.test+json"},
  };
  auto client = served_->client();
  for (const Case& c : cases) {
    const HttpResponse response = client.get(c.target, c.headers);
    EXPECT_EQ(response.status, 200u) << c.target;
    EXPECT_EQ(response.header("Content-Type"), c.content_type) << c.target;
    EXPECT_EQ(response.body, c.body) << c.target;  // no trailing line feed
    // size() counts bytes, as Content-Length must: in UTF-8 the five characters of "数据库错误" take
    // 15.
    EXPECT_EQ(response.header("Content-Length"), std::to_string(c.body.size())) << c.target;
  }
}

// The client still gets a JSON answer, empty; the reason goes to the request log after the
// request's line, and the connection serves the next request.
TEST_F(ReplyTest, AnEnvelopeThatCannotBeEncodedGivesAnEmptyBodyAndALoggedError) {
  struct Case {
    std::string target, error_start;
  };
  const std::vector<Case> cases = {
      {"/raw_json_not_json", "json: invalid raw JSON value: "},
      {"/nan", "json: unsupported value: "},
      {"/infinity", "json: unsupported value: "},
  };
  auto client = served_->client();
  for (const Case& c : cases) {
    const HttpResponse response = client.get(c.target);
    EXPECT_EQ(response.status, 200u) << c.target;
    EXPECT_EQ(response.header("Content-Type"), "application/json; charset=utf-8") << c.target;
    EXPECT_EQ(response.body, "") << c.target;
    EXPECT_TRUE(response.keep_alive) << c.target;

    // The request's line ends with the quoted path, so searching for the quote and line feed as
    // well matches that line and not a mere mention of the path.
    const auto entries = log_.entries_with("\"" + c.target + "\"\n");
    // This has to be an ASSERT, since front() on an empty list is undefined.
    ASSERT_THAT(entries, SizeIs(1)) << c.target;
    const std::string& entry = entries.front();
    EXPECT_THAT(entry, ContainsRegex(" 200 \\|")) << entry;
    // Adding 2 steps over the quote and the line feed that end the request's line, to where the
    // error text begins.
    const std::size_t errors = entry.find("\"\n") + 2;
    // "Error #01: " is 11 characters long. For "/nan" the expected start adds 25 more, so 36
    // characters are compared and the rest of the message is left open.
    EXPECT_EQ(entry.substr(errors, 11 + c.error_start.size()), "Error #01: " + c.error_start)
        << entry;
    EXPECT_THAT(entry, EndsWith("\n")) << entry;
    EXPECT_EQ(entry.find("Error #02"), std::string::npos) << entry;
  }
  EXPECT_EQ(client.get("/default").body, R"({"status":200,"message":"","data":null})");
  // One connection for all four requests shows that the three encoding failures did not cost the
  // client its connection.
  EXPECT_EQ(client.connections_opened(), 1);
}

}  // namespace
}  // namespace vantro::server::httpreply
