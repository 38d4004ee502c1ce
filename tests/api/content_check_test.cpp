// The content check of published text, through the real server, a real database and a fake
// of the platform's access-token and text-check endpoints.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "api/api_fixture.hpp"
#include "server/content_check/limits.hpp"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using vantro::server::contentcheck::kCallTimeLimit;
using vantro::server::contentcheck::kMaxChecksInFlight;
using vantro::server::contentcheck::kMaxPieceChars;
using vantro::testing::FakeWeChatReply;
using vantro::testing::FakeWeChatRequest;
using vantro::testing::HttpResponse;
using vantro::testing::kFakeCheckPath;
using vantro::testing::kFakeTokenPath;
using vantro::testing::LoggedIn;
using vantro::testing::ServerSettings;
using namespace std::chrono_literals;

constexpr std::string_view kRiskyMessage = "内容含有违规信息，请修改后重试";
constexpr std::string_view kUnavailableMessage = "第三方服务错误";
constexpr std::string_view kAppId = "wx-test-app-id";  // what ServerProcess sets

// fail_closed settles what happens when a check cannot be made: with false the route goes on and
// stores the text, with true it answers 503 and stores nothing. The verdict on risky text does not
// depend on it.
ServerSettings check_on(bool fail_closed) {
  ServerSettings settings;
  settings.environment = {{"VANTRO_CONTENT_CHECK_ENABLE", "true"},
                          {"VANTRO_CONTENT_CHECK_FAIL_CLOSED", fail_closed ? "true" : "false"}};
  return settings;
}

std::string json(const boost::json::object& object) {
  return boost::json::serialize(object);
}

// `count` is in units, not bytes: the three-byte character "审" repeated 2,500 times gives 7,500
// bytes.
std::string repeated(std::string_view unit, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += unit;
  return text;
}

// The counter keeps names apart within a run and the random suffix between runs. Tests rely on
// this twice: a text selects its reply in the fake platform, and the same text finds its row in
// the database.
std::string unique(std::string_view prefix) {
  static std::atomic<int> next{0};
  return fmt::format("{}-{}-{}", prefix, ++next, vantro::testing::random_suffix());
}

boost::json::object body_of(const FakeWeChatRequest& request) {
  return boost::json::parse(request.body).as_object();
}

// A text field of a check request's body.
std::string field_of(const FakeWeChatRequest& request, std::string_view key) {
  const boost::json::object body = body_of(request);
  const boost::json::value* value = body.if_contains(key);
  return value != nullptr && value->is_string() ? std::string(value->get_string()) : "<none>";
}

// A route that publishes text, driven with one text that the test marks.
struct PublishingRoute {
  // Shown in traces, and also compared: the test of the verdicts treats "role" apart because that
  // route checks several texts.
  std::string name;
  // The number expected as "scene" in the route's check requests and in the log lines about them.
  int scene = 0;
  // Sends the route's request by `caller` with `text` in the checked field under test.
  std::function<HttpResponse(const LoggedIn& caller, const std::string& text)> send;
  // The rows that hold `text` where the route stores it.
  std::function<std::string(const std::string& text)> stored;
  // The texts the route's check requests carry as content, for `text`, in order.
  std::function<std::vector<std::string>(const std::string& text)> contents;
  // The extra field of the first check request ("title" or "nickname") and its value.
  std::string label_key;
  std::function<std::string(const std::string& text)> label;
};

// The usual course of a test: make a unique text, tell the fake platform how to answer it, note
// the counters and the log mark, send the request, then compare answer, stored rows, new platform
// requests and new log lines. The tests of a suite share one server, so counts are taken as
// differences. The derived fixtures reuse the helpers with other settings.
class ContentCheckTest : public vantro::testing::ApiTest {
 public:
  // Static, so a derived fixture that declares its own version hides this one, and its suite
  // starts with its own settings instead.
  static void SetUpTestSuite() { start_world(check_on(/*fail_closed=*/false)); }

 protected:
  // Runs after each test, in the derived fixtures as well, so the rule about secrets in the log is
  // checked along every path the tests take, including failed fetches and timeouts.
  void TearDown() override {
    if (!has_world()) return;
    // Neither the AppSecret nor any access token reaches the log.
    const std::string log = world().server.log();
    EXPECT_EQ(log.find(vantro::testing::kAppSecret), std::string::npos);
    const auto tokens = world().wechat.tokens_issued();
    for (const std::string& token : tokens) {
      EXPECT_EQ(log.find(token), std::string::npos) << token;
    }
    // These two fixed texts catch what the search for whole tokens would miss, such as a logged
    // URL whose token was cut short.
    EXPECT_EQ(log.find("fake-access-token"), std::string::npos);
    EXPECT_EQ(log.find("access_token="), std::string::npos);
  }

  // A caller with a user row and an OpenID of its own.
  static LoggedIn author(std::string* openid = nullptr) {
    // A fresh OpenID and login code for each call. The OpenID is handed out only on request, for
    // tests that compare it with the one sent to the platform.
    const std::string id = unique("openid");
    if (openid != nullptr) *openid = id;
    return world().login(unique("code"), id);
  }

  // The result is the raw admin output, a number with a line end, so tests compare it with "1\n"
  // or "0\n".
  static std::string count(const std::string& sql) { return database().admin(sql); }

  // The table lets one test body drive the four publishing routes. "post" must stay first, because
  // the fail-closed suite picks it as routes()[0].
  static std::vector<PublishingRoute> routes() {
    const auto http = [] { return client(); };
    return {
        {.name = "post",
         .scene = 3,
         .send =
             [http](const LoggedIn& caller, const std::string& text) {
               // Only the content varies. The title is constant and is expected to travel as a
               // field beside the first content, not as a content of its own.
               return http().post("/api/post/", json({{"title", "a title"}, {"content", text}}),
                                  vantro::testing::authorization(caller.token));
             },
         .stored =
             [](const std::string& text) {
               return count("SELECT COUNT(*) FROM posts WHERE content = '" + text + "'");
             },
         .contents = [](const std::string& text) { return std::vector<std::string>{text}; },
         .label_key = "title",
         .label = [](const std::string&) { return std::string("a title"); }},
        {.name = "comment",
         .scene = 2,
         .send =
             [http](const LoggedIn& caller, const std::string& text) {
               return http().post("/api/post/1/comments/", json({{"content", text}}),
                                  vantro::testing::authorization(caller.token));
             },
         .stored =
             [](const std::string& text) {
               return count("SELECT COUNT(*) FROM post_comments WHERE content = '" + text + "'");
             },
         .contents = [](const std::string& text) { return std::vector<std::string>{text}; },
         .label_key = "",
         .label = [](const std::string&) { return std::string(); }},
        {.name = "username",
         .scene = 1,
         .send =
             [http](const LoggedIn& caller, const std::string& text) {
               // Here the one text plays both parts: it is the content of the check and its
               // nickname, hence the label function below that returns the text itself.
               return http().put("/api/users/username", json({{"username", text}}),
                                 vantro::testing::authorization(caller.token));
             },
         .stored =
             [](const std::string& text) {
               return count("SELECT COUNT(*) FROM `user` WHERE username = '" + text + "'");
             },
         .contents = [](const std::string& text) { return std::vector<std::string>{text}; },
         .label_key = "nickname",
         .label = [](const std::string& text) { return text; }},
        {.name = "role",
         .scene = 3,
         .send =
             [http](const LoggedIn& caller, const std::string& text) {
               // The marked text goes into the world scenario, in the middle of the role's texts,
               // so that a refusal has texts before it that pass and texts after it that must not
               // be sent.
               return http().post("/api/roles/",
                                  json({{"voice_id", 1},
                                        {"role_name", "a name"},
                                        {"wakeup_words", "hello"},
                                        {"world_scenario", text},
                                        {"description", "a description"},
                                        {"emojis", ""},
                                        {"dialogues", "some dialogues"}}),
                                  vantro::testing::authorization(caller.token));
             },
         .stored =
             [](const std::string& text) {
               return count("SELECT COUNT(*) FROM `character` WHERE world_scenario = '" + text +
                            "'");
             },
         .contents =
             [](const std::string& text) {
               // One request for each text that is not empty, in this order. The empty emojis
               // field brings none, and voice_id is not text.
               return std::vector<std::string>{"a name", "hello", text, "a description",
                                               "some dialogues"};
             },
         .label_key = "",
         .label = [](const std::string&) { return std::string(); }},
    };
  }

  // The check requests that arrive after `mark` of them.
  static std::vector<FakeWeChatRequest> checks_since(std::size_t mark) {
    // requests_to() gives the whole list since the server's world began. `mark` must come from an
    // earlier checks_so_far(), otherwise the erase would reach past the end.
    auto checks = world().wechat.requests_to(kFakeCheckPath);
    checks.erase(checks.begin(), checks.begin() + static_cast<std::ptrdiff_t>(mark));
    return checks;
  }
  static std::size_t checks_so_far() { return world().wechat.requests_to(kFakeCheckPath).size(); }
  static std::size_t token_fetches() { return world().wechat.requests_to(kFakeTokenPath).size(); }
};

// Each route's check requests: POSTs of JSON with the current token, the route's scene, the
// caller's OpenID, version 2, its texts as content and its title or nickname beside the first.
void expect_checks_of(const PublishingRoute& route, const std::vector<FakeWeChatRequest>& checks,
                      const std::string& text, const std::string& openid,
                      const std::string& token) {
  // Collected in the order of arrival and compared as a whole at the end, which also fixes the
  // number of requests: a missing or an extra one makes the lists differ.
  std::vector<std::string> contents;
  for (std::size_t i = 0; i < checks.size(); ++i) {
    const FakeWeChatRequest& check = checks[i];
    EXPECT_EQ(check.method, "POST");
    EXPECT_EQ(check.content_type, "application/json");
    EXPECT_EQ(check.access_token, token);
    const boost::json::object body = body_of(check);
    EXPECT_EQ(body.at("version"), 2) << check.body;
    EXPECT_EQ(body.at("scene"), route.scene) << check.body;
    EXPECT_EQ(field_of(check, "openid"), openid) << check.body;
    contents.emplace_back(body.at("content").as_string());
    // Four keys are always there: version, scene, openid and content. The first request has a
    // fifth if the route has a label. Comparing the size means that an unexpected further key
    // fails too.
    const std::size_t expected_keys = (i == 0 && !route.label_key.empty()) ? 5 : 4;
    EXPECT_EQ(body.size(), expected_keys) << check.body;
    if (expected_keys == 5) {
      EXPECT_EQ(field_of(check, route.label_key), route.label(text)) << check.body;
    }
  }
  EXPECT_EQ(contents, route.contents(text));
}

TEST_F(ContentCheckTest, EachRouteStoresPassedAndReviewedTextAndRefusesRiskyText) {
  struct Verdict {
    std::string suggest;
    int label;
    bool stored;
  };
  // "review" counts like "pass": the text is stored and no warning is logged. Only "risky" refuses
  // it.
  const Verdict verdicts[] = {
      {"pass", 100, true}, {"review", 20002, true}, {"risky", 20001, false}};
  for (const PublishingRoute& route : routes()) {
    for (const Verdict& verdict : verdicts) {
      SCOPED_TRACE(route.name + " " + verdict.suggest);
      const std::string text = unique("text-" + verdict.suggest);
      const std::string trace_id = unique("trace");
      world().wechat.set_check_reply(
          text, FakeWeChatReply::Check(verdict.suggest, verdict.label, trace_id));
      std::string openid;
      const LoggedIn caller = author(&openid);
      // Both marks are taken after the login and right before the request, so what is counted from
      // them on belongs to this request.
      const std::size_t checked = checks_so_far();
      const std::size_t mark = world().log_mark();

      const HttpResponse answer = route.send(caller, text);

      if (verdict.stored) {
        vantro::testing::success_data(answer);
        EXPECT_EQ(route.stored(text), "1\n");
        EXPECT_THAT(vantro::testing::server_messages(world().log_since(mark), "warning"),
                    IsEmpty());
      } else {
        vantro::testing::expect_failure(answer, 400, kRiskyMessage);
        EXPECT_EQ(route.stored(text), "0\n");
        // The warning names the user, the scene, the platform's label and its trace id, with which
        // the verdict can be found again. The refused text itself is not in it.
        EXPECT_THAT(vantro::testing::server_messages(world().log_since(mark), "warning"),
                    ElementsAre(fmt::format("内容安全检查未通过，userId:{},scene:{},label:{},"
                                            "trace_id:{}",
                                            caller.user_id, route.scene, verdict.label, trace_id)));
      }
      EXPECT_THAT(vantro::testing::server_messages(world().log_since(mark), "error"), IsEmpty());
      const auto tokens = world().wechat.tokens_issued();
      ASSERT_FALSE(tokens.empty());
      const auto checks = checks_since(checked);
      // The role's world scenario is its third text: a risky one ends the check there.
      if (route.name == "role" && !verdict.stored) {
        // Role name and wakeup words pass, the scenario is refused, and the description and
        // dialogues are never sent: three requests instead of five. It is an ASSERT because the
        // next line reads the third.
        ASSERT_EQ(checks.size(), 3u);
        EXPECT_EQ(field_of(checks[2], "content"), text);
        continue;
      }
      // The token issued last is the one in use, so the requests must carry it.
      expect_checks_of(route, checks, text, openid, tokens.back());
    }
  }
}

TEST_F(ContentCheckTest, ALongPostGoesInPiecesOfCharactersAndOneRiskyPieceRefusesIt) {
  // 2,500 three-byte characters, 2,500 one-byte ones, then a short rest: three pieces.
  const std::string first = repeated("审", kMaxPieceChars);
  const std::string second = repeated("b", kMaxPieceChars);
  const std::string marker = unique("risky-piece");
  world().wechat.set_check_reply(marker, FakeWeChatReply::Check("risky", 20001, "trace-piece"));
  const LoggedIn caller = author();
  const auto post = [&](const std::string& content) {
    return client().post("/api/post/", json({{"title", "long"}, {"content", content}}),
                         vantro::testing::authorization(caller.token));
  };

  const std::string passing = first + second + "the rest";
  std::size_t checked = checks_so_far();
  vantro::testing::success_data(post(passing));
  std::vector<FakeWeChatRequest> checks = checks_since(checked);
  ASSERT_EQ(checks.size(), 3u);
  EXPECT_EQ(field_of(checks[0], "content"), first);
  EXPECT_EQ(field_of(checks[0], "title"), "long");
  EXPECT_EQ(field_of(checks[1], "content"), second);
  // The title is checked once, with the first piece, and is not repeated in the others.
  EXPECT_FALSE(body_of(checks[1]).contains("title"));
  EXPECT_EQ(field_of(checks[2], "content"), "the rest");
  EXPECT_EQ(count("SELECT COUNT(*) FROM posts WHERE title = 'long'"), "1\n");

  // The marker in the second piece: the check stops there and nothing is stored.
  const std::string risky = first + repeated("c", kMaxPieceChars - marker.size()) + marker + "x";
  checked = checks_so_far();
  vantro::testing::expect_failure(post(risky), 400, kRiskyMessage);
  checks = checks_since(checked);
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_THAT(field_of(checks[1], "content"), ::testing::EndsWith(marker));
  // Still one row, the passing post from above, since both posts have the same title.
  EXPECT_EQ(count("SELECT COUNT(*) FROM posts WHERE title = 'long'"), "1\n");
}

TEST_F(ContentCheckTest, OneTokenServesManyChecksAndItsCredentialsRequest) {
  const std::size_t fetched = token_fetches();
  const std::size_t checked = checks_so_far();
  const LoggedIn caller = author();
  constexpr int kComments = 12;
  std::vector<std::future<HttpResponse>> comments;
  // The comments are sent from twelve threads at once, so checks that need a token at the same
  // moment have to share one fetch. The index is captured by value because the loop changes it;
  // the caller outlives the futures, which are collected below.
  for (int i = 0; i < kComments; ++i) {
    comments.push_back(std::async(std::launch::async, [&caller, i] {
      return client().post("/api/post/2/comments/", json({{"content", fmt::format("c{}", i)}}),
                           vantro::testing::authorization(caller.token));
    }));
  }
  for (auto& comment : comments) vantro::testing::success_data(comment.get());

  // One fetch at most (none when an earlier test of this server fetched the token already).
  EXPECT_LE(token_fetches(), fetched + 1);
  // The whole list of token requests, not just those of this test, as the one fetch may lie before
  // it.
  const auto token_requests = world().wechat.requests_to(kFakeTokenPath);
  ASSERT_FALSE(token_requests.empty());
  for (const FakeWeChatRequest& request : token_requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.content_type, "application/json");
    // Both sides are parsed so that neither the order of the keys nor blanks matter, while an
    // extra or missing key still fails.
    EXPECT_EQ(boost::json::parse(request.body),
              boost::json::parse(json({{"grant_type", "client_credential"},
                                       {"appid", kAppId},
                                       {"secret", vantro::testing::kAppSecret}})));
  }
  const auto checks = checks_since(checked);
  ASSERT_EQ(checks.size(), std::size_t{kComments});
  const std::string token = world().wechat.tokens_issued().back();
  for (const FakeWeChatRequest& check : checks) EXPECT_EQ(check.access_token, token);
}

TEST_F(ContentCheckTest, ARefusedTokenIsFetchedAgainAndTheCheckMadeOnceMore) {
  const LoggedIn caller = author();
  // Each of these codes means that the token is at fault, not the text, so each must lead to a new
  // token and a second try.
  for (const int errcode : {42001, 40001, 40014}) {
    SCOPED_TRACE(errcode);
    // A token to refuse.
    vantro::testing::success_data(client().post("/api/post/3/comments/",
                                                json({{"content", "warm up"}}),
                                                vantro::testing::authorization(caller.token)));
    // The comment just sent makes sure that the server holds a token. In the second and third
    // round this is the one renewed in the round before.
    const std::string refused = world().wechat.tokens_issued().back();
    // Affects the tokens issued up to now; one issued later is accepted again, which is what lets
    // the second try succeed.
    world().wechat.refuse_tokens_issued(errcode);
    const std::size_t fetched = token_fetches();
    const std::size_t checked = checks_so_far();
    const std::size_t mark = world().log_mark();
    const std::string text = unique("after-refusal");

    vantro::testing::success_data(client().post("/api/post/3/comments/", json({{"content", text}}),
                                                vantro::testing::authorization(caller.token)));

    EXPECT_EQ(token_fetches(), fetched + 1);
    const std::string renewed = world().wechat.tokens_issued().back();
    EXPECT_NE(renewed, refused);
    const auto checks = checks_since(checked);
    // The same check twice, first with the old token and then with the new one. After that the
    // comment is stored as if nothing had happened, and no error is logged.
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_EQ(checks[0].access_token, refused);
    EXPECT_EQ(checks[1].access_token, renewed);
    EXPECT_EQ(count("SELECT COUNT(*) FROM post_comments WHERE content = '" + text + "'"), "1\n");
    EXPECT_THAT(vantro::testing::server_messages(world().log_since(mark), "error"), IsEmpty());
  }
}

// The check could not be made: the route goes on (failing open) and logs why.
TEST_F(ContentCheckTest, ACheckThatCannotBeMadeIsLoggedAndTheRouteGoesOn) {
  struct Case {
    std::string name;
    FakeWeChatReply reply;
    std::string reason;
    // One for most failures. Two when the platform blames the token, because then the check is
    // repeated once with a new one.
    std::size_t checks;  // requests the check made
  };
  // Each reply is tied to the text, not to the token, so in the second case the new token is
  // refused as well and the check gives up after two requests instead of fetching for ever. For an
  // answer that cannot be read, the reason names the HTTP status: 502 for the HTML page, and 302
  // for the redirect, which shows that the server read that answer itself.
  const Case cases[] = {
      {"non-zero errcode", FakeWeChatReply::Error(-1, "system error"),
       "内容安全接口返回错误，errcode:-1,errmsg:system error", 1},
      {"token refused again after a new one", FakeWeChatReply::Error(42001, "expired"),
       "内容安全接口返回错误，errcode:42001,errmsg:expired", 2},
      {"an answer that is not JSON", FakeWeChatReply::NotJson(),
       "读取内容安全应答失败，status:200,err:the answer is not a JSON object", 1},
      {"a server error", FakeWeChatReply::Body("<html>bad gateway</html>", 502),
       "读取内容安全应答失败，status:502,err:the answer is not a JSON object", 1},
      {"a result without a suggest",
       FakeWeChatReply::Body(R"({"errcode":0,"result":{"label":100}})"),
       "读取内容安全应答失败，status:200,err:the answer's result has no known suggest", 1},
      {"a redirect, not followed", FakeWeChatReply::RedirectTo("elsewhere"),
       "读取内容安全应答失败，status:302,err:the answer has no whole errcode", 1},
  };
  const LoggedIn caller = author();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = unique("failing");
    world().wechat.set_check_reply(text, c.reply);
    const std::size_t checked = checks_so_far();
    const std::size_t mark = world().log_mark();
    vantro::testing::success_data(client().post("/api/post/4/comments/", json({{"content", text}}),
                                                vantro::testing::authorization(caller.token)));
    // Failing open means that the text is stored although nobody judged it; the error line is then
    // the only trace of the missing check.
    EXPECT_EQ(count("SELECT COUNT(*) FROM post_comments WHERE content = '" + text + "'"), "1\n");
    EXPECT_EQ(checks_since(checked).size(), c.checks);
    EXPECT_THAT(vantro::testing::server_messages(world().log_since(mark), "error"),
                ElementsAre(fmt::format("内容安全检查失败，userId:{},scene:2,err:{}",
                                        caller.user_id, c.reason)));
  }
}

TEST_F(ContentCheckTest, ATokenThatCannotBeFetchedFailsTheCheck) {
  const LoggedIn caller = author();
  const auto comment = [&](const std::string& text) {
    return client().post("/api/post/5/comments/", json({{"content", text}}),
                         vantro::testing::authorization(caller.token));
  };
  // Three steps force a failed fetch: the server first gets a token, that token is then refused,
  // and the request for a new one is answered with an error.
  vantro::testing::success_data(comment("a token first"));
  world().wechat.refuse_tokens_issued(40001);
  world().wechat.set_token_reply(FakeWeChatReply::Error(40013, "invalid appid"));
  const std::size_t mark = world().log_mark();
  vantro::testing::success_data(comment(unique("no-token")));
  // Back to the fake's normal answer. Left in place, the error would also fail the later tests of
  // this suite, which share the platform.
  world().wechat.set_token_reply(std::nullopt);
  // The reason is that of the token fetch, not of the text check, so the log tells the two
  // endpoints apart.
  EXPECT_THAT(vantro::testing::server_messages(world().log_since(mark), "error"),
              ElementsAre(fmt::format("内容安全检查失败，userId:{},scene:2,err:读取access_token应答"
                                      "失败，status:200,err:errcode:40013,errmsg:invalid appid",
                                      caller.user_id)));
  // The next check fetches a token again.
  const std::size_t fetched = token_fetches();
  vantro::testing::success_data(comment(unique("token-back")));
  EXPECT_EQ(token_fetches(), fetched + 1);
}

TEST_F(ContentCheckTest, ACallerWithoutAnOpenIdCannotBeCheckedAndNothingIsSent) {
  // A token for an id without a user row; the role route identifies its caller for the check.
  const std::string token = vantro::testing::token_for(987654);
  // Counts requests to both endpoints. Without an OpenID there is nothing to ask, so not even a
  // token may be fetched.
  const std::size_t asked = world().wechat.requests().size();
  const std::size_t mark = world().log_mark();
  const std::string scenario = unique("no-openid");
  vantro::testing::success_data(client().post("/api/roles/",
                                              json({{"voice_id", 1},
                                                    {"role_name", "r"},
                                                    {"wakeup_words", "w"},
                                                    {"world_scenario", scenario},
                                                    {"description", "d"},
                                                    {"dialogues", "x"}}),
                                              vantro::testing::authorization(token)));
  // The role is stored all the same, because a caller without an OpenID is one more way in which a
  // check cannot be made, and this suite fails open.
  EXPECT_EQ(count("SELECT COUNT(*) FROM `character` WHERE world_scenario = '" + scenario + "'"),
            "1\n");
  EXPECT_EQ(world().wechat.requests().size(), asked);
  EXPECT_THAT(vantro::testing::server_messages(world().log_since(mark), "error"),
              ElementsAre("内容安全检查失败，userId:987654,scene:3,err:用户没有OpenId"));
}

TEST_F(ContentCheckTest, ASilentPlatformIsAnsweredWithinTheLimit) {
  const std::string text = unique("silent");
  world().wechat.set_check_reply(text, FakeWeChatReply::NoAnswer());
  const LoggedIn caller = author();
  const std::size_t mark = world().log_mark();
  const auto started = std::chrono::steady_clock::now();
  vantro::testing::success_data(client().post("/api/post/",
                                              json({{"title", "t"}, {"content", text}}),
                                              vantro::testing::authorization(caller.token)));
  const auto waited = std::chrono::steady_clock::now() - started;
  // The lower bound shows that the server really waited for the platform and did not give up
  // early. The upper one leaves 1.5 seconds for the rest of the request and a slow machine.
  EXPECT_GE(waited, kCallTimeLimit);
  EXPECT_LT(waited, kCallTimeLimit + 1500ms);
  EXPECT_EQ(count("SELECT COUNT(*) FROM posts WHERE content = '" + text + "'"), "1\n");
  const auto errors = vantro::testing::server_messages(world().log_since(mark), "error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0],
              StartsWith(fmt::format("内容安全检查失败，userId:{},scene:3,err:请求内容安全接口"
                                     "失败，err:",
                                     caller.user_id)));
  // The end of the message is the wording of a library, so it is searched for two words rather
  // than compared.
  EXPECT_NE(errors[0].find("timed out"), std::string::npos) << errors[0];
}

// Checks waiting on a silent platform hold none of the threads that the other routes need.
TEST_F(ContentCheckTest, ChecksStuckOnASilentPlatformHoldNoneOfTheOtherRoutesWorkers) {
  const std::string text = unique("stuck");
  world().wechat.set_check_reply(text, FakeWeChatReply::NoAnswer());
  const LoggedIn caller = author();
  const std::size_t checked = checks_so_far();
  std::vector<std::future<HttpResponse>> stuck;
  // Four more than may run at a time, so some checks have to wait for their turn while the others
  // wait for the platform.
  for (std::size_t i = 0; i < kMaxChecksInFlight + 4; ++i) {
    stuck.push_back(std::async(std::launch::async, [&caller, &text] {
      return client().post("/api/post/6/comments/", json({{"content", text}}),
                           vantro::testing::authorization(caller.token));
    }));
  }
  ASSERT_TRUE(world().wechat.wait_for_requests(world().wechat.requests().size() + 1, 5s));
  std::this_thread::sleep_for(300ms);  // every check that may run is waiting on the platform
  // The fake records a request even if it never answers it, so this counts the checks that were
  // let through.
  EXPECT_LE(checks_since(checked).size(), kMaxChecksInFlight);

  // The fastest of five tries counts. A single slow one may be the machine's doing, whereas
  // workers held by the waiting checks would slow down all five. The start value of one hour is
  // above what a try can take.
  std::chrono::milliseconds fastest = 1h;
  for (int i = 0; i < 5; ++i) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(client().get("/api/roles/all", vantro::testing::authorization(caller.token)).status,
              200u);
    fastest = std::min(fastest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - started));
  }
  EXPECT_LT(fastest, 100ms);
  // The stuck requests have to succeed in the end too, as the server fails open. Collecting them
  // here also ends the threads that use `text` and `caller` by reference.
  for (auto& answer : stuck) vantro::testing::success_data(answer.get());
}

// The helpers and the search of the log are inherited, the tests are not: googletest runs a TEST_F
// only for the fixture it names.
class ContentCheckClosedTest : public ContentCheckTest {
 public:
  static void SetUpTestSuite() { start_world(check_on(/*fail_closed=*/true)); }
};

TEST_F(ContentCheckClosedTest, ACheckThatCannotBeMadeAnswers503AndStoresNothing) {
  struct Case {
    std::string name;
    FakeWeChatReply reply;
    // Only the start is fixed, because the rest may be a library's text, as it is for the timeout.
    std::string reason_start;
  };
  const Case cases[] = {
      {"silent", FakeWeChatReply::NoAnswer(), "请求内容安全接口失败，err:"},
      {"non-zero errcode", FakeWeChatReply::Error(-1, "system error"),
       "内容安全接口返回错误，errcode:-1,errmsg:system error"},
      {"not JSON", FakeWeChatReply::NotJson(), "读取内容安全应答失败，status:200,"},
  };
  for (const PublishingRoute& route : routes()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(route.name + " " + c.name);
      const std::string text = unique("closed");
      world().wechat.set_check_reply(text, c.reply);
      const LoggedIn caller = author();
      const std::size_t mark = world().log_mark();
      const auto started = std::chrono::steady_clock::now();
      // Twelve rounds, three failures on each of four routes. The silent one costs a full time
      // limit per route, which makes this a slow test.
      vantro::testing::expect_failure(route.send(caller, text), 503, kUnavailableMessage);
      // Holds for the role route too, although it sends several texts: those before the marked one
      // pass quickly, and the check ends at the first that cannot be made, so the limit is waited
      // for once.
      EXPECT_LT(std::chrono::steady_clock::now() - started, kCallTimeLimit + 1500ms);
      EXPECT_EQ(route.stored(text), "0\n");
      const auto errors = vantro::testing::server_messages(world().log_since(mark), "error");
      // One failed check gives one error line. The ASSERT guards the access to errors[0].
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_THAT(errors[0], StartsWith(fmt::format("内容安全检查失败，userId:{},scene:{},err:{}",
                                                    caller.user_id, route.scene, c.reason_start)));
    }
  }
}

TEST_F(ContentCheckClosedTest, RiskyAndPassingTextAnswerAsWhenFailingOpen) {
  const std::string risky = unique("closed-risky");
  world().wechat.set_check_reply(risky, FakeWeChatReply::Check("risky", 20001, "t"));
  const LoggedIn caller = author();
  // The first entry is the post route. One route is enough here, as the others went through the
  // verdicts in the suite above.
  const PublishingRoute post = routes()[0];
  vantro::testing::expect_failure(post.send(caller, risky), 400, kRiskyMessage);
  EXPECT_EQ(post.stored(risky), "0\n");
  const std::string fine = unique("closed-fine");
  vantro::testing::success_data(post.send(caller, fine));
  EXPECT_EQ(post.stored(fine), "1\n");
}

class ContentCheckOffTest : public ContentCheckTest {
 public:
  // Default settings leave the check off, so this suite shows what the service does when nobody
  // configures it.
  static void SetUpTestSuite() { start_world({}); }
};

TEST_F(ContentCheckOffTest, NothingIsSentAndEveryRouteStoresAsBefore) {
  for (const PublishingRoute& route : routes()) {
    SCOPED_TRACE(route.name);
    // Text that the platform would call risky.
    const std::string text = unique("off");
    // The reply would refuse the text if the platform were asked, so a stored row proves that it
    // was not.
    world().wechat.set_check_reply(text, FakeWeChatReply::Check("risky", 20001, "t"));
    vantro::testing::success_data(route.send(author(), text));
    EXPECT_EQ(route.stored(text), "1\n");
  }
  // The whole lists can be compared with empty ones, without marks, because this server's world
  // serves only this suite and this is its one test.
  EXPECT_THAT(world().wechat.requests_to(kFakeTokenPath), IsEmpty());
  EXPECT_THAT(world().wechat.requests_to(kFakeCheckPath), IsEmpty());
  // The log lines about a check, whether failed or refusing, contain these words, so their absence
  // shows that the check was skipped and did not merely fail unnoticed.
  EXPECT_EQ(world().server.log().find("内容安全"), std::string::npos);
}

}  // namespace
