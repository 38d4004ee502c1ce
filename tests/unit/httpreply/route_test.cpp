// The handler adapter on the real engine: the steps run in the order a route declares them,
// the first failing step answers, and the body gets each step's value in that order.
#include "server/httpreply/route.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "middleware/auth.hpp"
#include "middleware/jwt/claims.hpp"
#include "served_engine.hpp"

namespace vantro::server::httpreply {
namespace {

using vantro::testing::EngineLog;
using vantro::testing::Headers;
using vantro::testing::HttpRequest;
using vantro::testing::make_request;
using vantro::testing::ServedEngine;

// The body type of the POST routes. Its declared minimum length is 1, and the good bodies below
// use the one-letter title "t", which just meets it.
struct TitleRequest {
  std::string Title;
};
constexpr auto describe(json::Type<TitleRequest>) {
  return json::record("TitleRequest",
                      json::field("Title", &TitleRequest::Title).json("title").binding("min=1"));
}

// Bound from the :post_id path segment. The path /caller_first/0 parses as the number 0 and then
// fails min=1, so the error text carries the record and field names given in describe; renaming
// either changes an expected envelope.
struct PostURI {
  std::uint64_t PostId = 0;
};
constexpr auto describe(json::Type<PostURI>) {
  return json::record(
      "PostURI",
      json::field("PostId", &PostURI::PostId).uri("post_id").json("post_id").binding("min=1"));
}

// What a body saw, in the order its values came.
struct Seen {
  // Numbers are stored as decimal text so that values of different types fit one list and their
  // order shows in the reply, for example ["42","7","t"].
  std::vector<std::string> values;
};
constexpr auto describe(json::Type<Seen>) {
  return json::record("Seen", json::field("values", &Seen::values).json("values"));
}

// Stores the caller's claims when the request names one in X-Caller, as the token gate does.
void identify_from_header(http::Context& c) {
  // Without the header nothing is stored, which is how a case asks for the caller step to fail.
  // The header must hold a decimal number, since std::stoi throws on other text.
  if (c.has_header("X-Caller")) {
    middleware::jwt::Claims claims;
    claims.ID = std::stoi(std::string(c.header("X-Caller")));
    c.set(std::string(middleware::kClaimsKey), claims);
  }
  // Runs with or without a caller, so that the route's own steps, not this one, choose the answer
  // to a missing caller.
  c.next();
}

class RouteTest : public ::testing::Test {
 protected:
  RouteTest() : engine_(http::Engine::with_default_steps(log_.sink())) {
    // Set before a request is served, because the cases without X-Caller expect a failure and not
    // a user id.
    config::UseDefaultUserId = false;
    engine_->use(identify_from_header);
    engine_->POST(
        "/caller_first/:post_id",
        [](http::Context& c) {
          // The body's parameters after the reply follow the declared steps: the caller's id, the
          // path record, then the JSON record. Each binding step is given the prefix of its own
          // failure text.
          route(caller, from_uri<PostURI>(kInvalidUriPath), from_json<TitleRequest>(kBadRequest))
              .serve(c, [](ReplyData& reply, std::int32_t userId, const PostURI& uri,
                           const TitleRequest& request) {
                reply.Data = Seen{{std::to_string(userId), std::to_string(uri.PostId),
                                   request.Title}};
              });
        },
        "caller_first");
    engine_->POST(
        "/binding_first",
        [](http::Context& c) {
          // The same kinds of step in the opposite order. An empty body sent without a caller
          // fails both, and the 400 of the body step shows that it ran first.
          route(from_json<TitleRequest>(kInvalidJsonData), caller)
              .serve(c, [](ReplyData& reply, const TitleRequest& request, std::int32_t userId) {
                reply.Data = Seen{{request.Title, std::to_string(userId)}};
              });
        },
        "binding_first");
    engine_->GET(
        "/own_caller_answer",
        [](http::Context& c) {
          // Replaces the caller step's usual 404 answer with this route's own status and message.
          constexpr Caller kExpired{.failure_status = 500, .failure_message = "expired"};
          route(kExpired).serve(c, [](ReplyData& reply, std::int32_t userId) {
            reply.Data = Seen{{std::to_string(userId)}};
          });
        },
        "own_caller_answer");
    engine_->GET(
        "/no_steps",
        [](http::Context& c) {
          route().serve(c, [](ReplyData& reply) { reply.Data = Seen{{"ran"}}; });
        },
        "no_steps");
    // Done last because the ServedEngine constructor starts serving at once, so the routes must
    // already be registered.
    served_.emplace(*engine_);
  }

  // The order of these members matters. The engine's sink points into log_, and the server uses
  // the engine, so destruction in reverse stops the server first, then frees the engine, then the
  // log.
  EngineLog log_;
  std::unique_ptr<http::Engine> engine_;
  std::optional<ServedEngine> served_;
};

struct Case {
  std::string name;
  HttpRequest request;
  std::string envelope;
};

HttpRequest post(std::string target, std::string body, Headers headers = {}) {
  // The headers arrive by value, so this addition does not reach the shared list that several
  // cases pass in.
  headers.emplace_back("Content-Type", "application/json");
  return make_request("POST", std::move(target), std::move(headers), std::move(body));
}

TEST_F(RouteTest, TheFirstFailingStepInTheDeclaredOrderAnswers) {
  const Headers me = {{"X-Caller", "42"}};
  // Some requests are wrong in two ways at once, and the envelope then shows which step answered:
  // /caller_first/0 without a caller gives 404, and the same path with caller 42 gives the 400 for
  // the path.
  const std::vector<Case> cases = {
      {"caller, uri and body bound", post("/caller_first/7", R"({"title":"t"})", me),
       R"({"status":200,"message":"","data":{"values":["42","7","t"]}})"},
      {"no caller before a bad uri", post("/caller_first/0", "{}"),
       R"({"status":404,"message":"无法获取用户信息","data":null})"},
      {"a bad uri before a bad body", post("/caller_first/0", "{}", me),
       R"({"status":400,"message":"invalid uri path,err:Key: 'PostURI.PostId' Error:Field )"
       R"(validation for 'PostId' failed on the 'min' tag","data":null})"},
      {"a bad body", post("/caller_first/7", "", me),
       R"({"status":400,"message":"bad request, err:EOF","data":null})"},
      {"body and caller bound", post("/binding_first", R"({"title":"t"})", me),
       R"({"status":200,"message":"","data":{"values":["t","42"]}})"},
      {"a bad body before no caller", post("/binding_first", ""),
       R"({"status":400,"message":"invalid json data,err:EOF","data":null})"},
      {"no caller after a good body", post("/binding_first", R"({"title":"t"})"),
       R"({"status":404,"message":"无法获取用户信息","data":null})"},
      {"a route's own answer to no caller", make_request("GET", "/own_caller_answer"),
       R"({"status":500,"message":"expired","data":null})"},
      {"its caller", make_request("GET", "/own_caller_answer", me),
       R"({"status":200,"message":"","data":{"values":["42"]}})"},
      {"no steps", make_request("GET", "/no_steps"),
       R"({"status":200,"message":"","data":{"values":["ran"]}})"},
  };
  auto client = served_->client();
  for (const Case& c : cases) {
    const auto response = client.send(c.request);
    // The HTTP status is 200 even for failures; the failing step's status, such as 404, is found
    // only inside the envelope.
    EXPECT_EQ(response.status, 200u) << c.name;
    EXPECT_EQ(response.header("Content-Type"), "application/json; charset=utf-8") << c.name;
    EXPECT_EQ(response.body, c.envelope) << c.name;
  }
}

}  // namespace
}  // namespace vantro::server::httpreply
