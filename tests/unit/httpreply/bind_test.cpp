// The binding facilities as handlers use them on the real engine: where each reads its values
// from, and how its failure text reaches the 400 envelope.
#include "server/httpreply/bind.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "served_engine.hpp"
#include "server/httpreply/httpreply.hpp"

namespace vantro::server::httpreply {
namespace {

using vantro::testing::EngineLog;
using vantro::testing::Headers;
using vantro::testing::HttpRequest;
using vantro::testing::HttpResponse;
using vantro::testing::make_request;
using vantro::testing::MultipartBody;
using vantro::testing::ServedEngine;

// The C++ names matter here: validation messages quote them, as in 'PairRequest.Title', while the
// JSON keys come from describe.
struct PairRequest {
  std::string Title;
  std::int32_t RoleId = 0;
};
// The two fields carry different rules, so an empty object breaks both and shows that the failures
// are joined by a line feed in field order.
constexpr auto describe(json::Type<PairRequest>) {
  return json::record(
      "PairRequest", json::field("Title", &PairRequest::Title).json("title").binding("min=1"),
      json::field("RoleId", &PairRequest::RoleId).json("role_id").binding("required"));
}

struct ListParam {
  std::string Name;
  std::int32_t Page = 0;
};
// Each field has two outside names: the form name is used for reading the request, the json name
// for echoing the record in the reply.
constexpr auto describe(json::Type<ListParam>) {
  return json::record(
      "ListParam", json::field("Name", &ListParam::Name).form("name").json("name"),
      json::field("Page", &ListParam::Page).form("page").json("page").binding("min=1"));
}

struct QueryURI {
  std::uint64_t PostId = 0;
};
// With min=1, an id of 0 parses but is refused, while the full unsigned 64-bit range above it is
// accepted.
constexpr auto describe(json::Type<QueryURI>) {
  return json::record(
      "QueryURI",
      json::field("PostId", &QueryURI::PostId).uri("post_id").json("post_id").binding("min=1"));
}

// The handler skeleton around one binding: the bound record as data, or the 400 envelope
// with `prefix` and the binding text.
template <class Record, class Bind>
http::HandlerFunc echo_bound(std::string prefix, Bind bind) {
  // The prefix and the binding are captured by value because the handler runs long after
  // echo_bound has returned.
  return [prefix, bind](http::Context& c) {
    with_reply(c, [&](ReplyData& reply) {
      Record input;
      // Returning here leaves Data unset, so a failed binding is answered with "data":null and not
      // with a half-filled record.
      if (auto bound = bind(c, input); !bound) return fail(reply, 400, prefix + bound.error());
      reply.Data = input;
    });
  };
}

constexpr std::string_view kUrlencoded = "application/x-www-form-urlencoded";
// This is 33,554,432 bytes. The limit cases are built from it, so it has to equal the limit the
// server applies.
constexpr std::uint64_t kBodyLimit = 32ull * 1024 * 1024;

class BindTest : public ::testing::Test {
 protected:
  BindTest() : engine_(http::Engine::with_default_steps(log_.sink())) {
    // Generic lambdas let each binding be passed as one value and still accept whichever record
    // type echo_bound is given.
    const auto json_body = [](auto& c, auto& out) { return ShouldBindJSON(c, out); };
    const auto form = [](auto& c, auto& out) { return ShouldBind(c, out); };
    const auto query = [](auto& c, auto& out) { return ShouldBindQuery(c, out); };
    const auto uri = [](auto& c, auto& out) { return ShouldBindUri(c, out); };
    engine_->POST("/json", echo_bound<PairRequest>("invalid json data,err:", json_body), "json");
    // The form and query bindings are each mounted for GET and POST, so the tests can send them
    // the same kinds of input and see which sources each one reads.
    engine_->GET("/form", echo_bound<ListParam>("invalid param,err:", form), "form");
    engine_->POST("/form", echo_bound<ListParam>("invalid param,err:", form), "form");
    engine_->GET("/query", echo_bound<ListParam>("invalid query,err:", query), "query");
    engine_->POST("/query", echo_bound<ListParam>("invalid query,err:", query), "query");
    engine_->GET("/post/:post_id", echo_bound<QueryURI>("invalid uri,err:", uri), "uri");
    // Serving starts after the last route is registered. As the last member, served_ is also
    // destroyed first, while the engine and the log it relies on still exist.
    served_.emplace(*engine_);
  }

  EngineLog log_;
  std::unique_ptr<http::Engine> engine_;
  std::optional<ServedEngine> served_;
};

// The status here is the one inside the envelope; the HTTP status is 200 in every case, failures
// included. The name appears only in failure output.
struct Case {
  std::string name;
  HttpRequest request;
  std::int64_t status;
  std::string message;
  std::string data;  // JSON text
};

void expect_envelope(const HttpResponse& response, const Case& c) {
  EXPECT_EQ(response.status, 200u) << c.name;
  EXPECT_EQ(response.header("Content-Type"), "application/json; charset=utf-8") << c.name;
  // Boost.JSON objects keep insertion order, so this compares the exact text with status, message
  // and data in that order. Parsing the data first means its spacing in a case does not matter.
  const boost::json::value expected = {
      {"status", c.status}, {"message", c.message}, {"data", boost::json::parse(c.data)}};
  EXPECT_EQ(response.body, boost::json::serialize(expected)) << c.name;
}

HttpRequest post(std::string target, std::string body, std::string_view content_type) {
  return make_request("POST", std::move(target), {{"Content-Type", std::string(content_type)}},
                      std::move(body));
}

// Chunked sending announces no total length up front, so an oversized body can be noticed only
// while it is being read.
HttpRequest chunked(HttpRequest request) {
  request.chunked = true;
  return request;
}

HttpRequest get(std::string target) {
  return make_request("GET", std::move(target));
}

TEST_F(BindTest, JsonBodyFailuresFollowTheHandlersPrefix) {
  // The second case is sent as text/plain and still binds, so this binding does not depend on the
  // content type. An empty body reads as "EOF", one that stops inside a value as "unexpected EOF".
  const std::vector<Case> cases = {
      {"bound", post("/json", R"({"title":"a","role_id":3})", "application/json"), 200, "",
       R"({"title":"a","role_id":3})"},
      {"keys without regard to case", post("/json", R"({"TITLE":"a","Role_Id":3})", "text/plain"),
       200, "", R"({"title":"a","role_id":3})"},
      {"empty body", post("/json", "", "application/json"), 400, "invalid json data,err:EOF",
       "null"},
      {"cut off", post("/json", R"({"title":)", "application/json"), 400,
       "invalid json data,err:unexpected EOF", "null"},
      {"two failing fields", post("/json", "{}", "application/json"), 400,
       "invalid json data,err:Key: 'PairRequest.Title' Error:Field validation for 'Title' failed "
       "on the 'min' tag\nKey: 'PairRequest.RoleId' Error:Field validation for 'RoleId' failed "
       "on the 'required' tag",
       "null"},
  };
  auto client = served_->client();
  for (const Case& c : cases) expect_envelope(client.send(c.request), c);
}

TEST_F(BindTest, FormBindingReadsTheQueryAndTheFormBody) {
  // The type is taken from a separate MultipartBody, which works only as long as every instance
  // uses the same boundary.
  const std::string multipart_type = MultipartBody{}.content_type();
  // In the first case both "+" and "%20" decode to a space, giving "a b c". Where query and body
  // both name a field, the body wins: page=9 in the query loses to page=3. In the last case page
  // is absent, stays 0 and fails min=1.
  const std::vector<Case> cases = {
      {"query, decoded", get("/form?name=a+b%20c&page=2"), 200, "", R"({"name":"a b c","page":2})"},
      {"urlencoded body", post("/form", "name=body&page=3", kUrlencoded), 200, "",
       R"({"name":"body","page":3})"},
      {"body and query together", post("/form?name=query", "page=4", kUrlencoded), 200, "",
       R"({"name":"query","page":4})"},
      {"body values come first", post("/form?name=query&page=9", "name=body&page=3", kUrlencoded),
       200, "", R"({"name":"body","page":3})"},
      {"multipart text parts",
       post("/form?page=5", MultipartBody{}.value("name", "multi").finish(), multipart_type), 200,
       "", R"({"name":"multi","page":5})"},
      {"malformed escape in the query", get("/form?name=%zz&page=1"), 400,
       R"(invalid param,err:invalid URL escape "%zz")", "null"},
      {"malformed escape in the body", post("/form", "name=%g1&page=1", kUrlencoded), 400,
       R"(invalid param,err:invalid URL escape "%g1")", "null"},
      {"not a number", get("/form?page=two"), 400,
       R"(invalid param,err:parsing "two": invalid syntax)", "null"},
      {"validation", get("/form?name=x"), 400,
       "invalid param,err:Key: 'ListParam.Page' Error:Field validation for 'Page' failed on the "
       "'min' tag",
       "null"},
  };
  auto client = served_->client();
  for (const Case& c : cases) expect_envelope(client.send(c.request), c);
}

TEST_F(BindTest, QueryBindingReadsOnlyTheQuery) {
  // Unlike the form binding, this one does not report "%zz": the pair is dropped, name stays empty
  // and page is still 3. The last value is one more than a signed 32-bit integer can hold.
  const std::vector<Case> cases = {
      {"query", get("/query?name=q&page=2"), 200, "", R"({"name":"q","page":2})"},
      {"the body is not read", post("/query?page=2", "name=body", kUrlencoded), 200, "",
       R"({"name":"","page":2})"},
      {"a malformed pair is skipped", get("/query?name=%zz&page=3"), 200, "",
       R"({"name":"","page":3})"},
      {"out of range", get("/query?page=2147483648"), 400,
       R"(invalid query,err:parsing "2147483648": value out of range)", "null"},
  };
  auto client = served_->client();
  for (const Case& c : cases) expect_envelope(client.send(c.request), c);
}

TEST_F(BindTest, UriBindingReadsThePathParameters) {
  // The largest id is 2^64 - 1, which would not survive a signed type or a double on its way in or
  // out. "abc" fails in parsing, whereas 0 parses and fails in validation.
  const std::vector<Case> cases = {
      {"number", get("/post/12"), 200, "", R"({"post_id":12})"},
      {"largest id", get("/post/18446744073709551615"), 200, "",
       R"({"post_id":18446744073709551615})"},
      {"not a number", get("/post/abc"), 400, R"(invalid uri,err:parsing "abc": invalid syntax)",
       "null"},
      {"validation", get("/post/0"), 400,
       "invalid uri,err:Key: 'QueryURI.PostId' Error:Field validation for 'PostId' failed on the "
       "'min' tag",
       "null"},
  };
  auto client = served_->client();
  for (const Case& c : cases) expect_envelope(client.send(c.request), c);
}

// A body at the in-memory limit is read; one byte more reads as too large, the handler answers
// its 400 envelope, and the connection is closed after the answer.
TEST_F(BindTest, BodyOverTheLimitAnswersTheEnvelopeAndClosesTheConnection) {
  const std::string json = R"({"title":"a","role_id":1})";
  // JSON allows whitespace after the value, so the padding changes the size of the body but not
  // the record it holds.
  const auto padded = [&](std::uint64_t size) {
    return json + std::string(size - json.size(), ' ');
  };
  // The fixed part "page=1&name=" is 12 characters long, so the body comes out at exactly the
  // asked size, which must be at least 12. With page valid, size is the one reason left to refuse
  // it.
  const auto urlencoded = [](std::uint64_t size) {
    return "page=1&name=" + std::string(size - 12, 'n');
  };
  struct LimitCase {
    Case expected;
    bool closed;
  };
  // The first two cases differ by a single byte, which pins the limit as inclusive.
  const std::vector<LimitCase> cases = {
      {{"JSON at the limit", post("/json", padded(kBodyLimit), "application/json"), 200, "",
        R"({"title":"a","role_id":1})"},
       false},
      {{"JSON over the limit", post("/json", padded(kBodyLimit + 1), "application/json"), 400,
        "invalid json data,err:http: request body too large", "null"},
       true},
      {{"chunked JSON over the limit",
        chunked(post("/json", padded(kBodyLimit + 1), "application/json")), 400,
        "invalid json data,err:http: request body too large", "null"},
       true},
      {{"form over the limit", post("/form", urlencoded(kBodyLimit + 1), kUrlencoded), 400,
        "invalid param,err:http: request body too large", "null"},
       true},
  };
  for (const LimitCase& c : cases) {
    // Each case needs a new client, since the server closes the connection after an oversized
    // body.
    auto client = served_->client();
    expect_envelope(client.send(c.expected.request), c.expected);
    // The case at the limit expects false, which shows that a large body alone does not cost the
    // connection.
    EXPECT_EQ(client.server_closed(), c.closed) << c.expected.name;
  }
}

}  // namespace
}  // namespace vantro::server::httpreply
