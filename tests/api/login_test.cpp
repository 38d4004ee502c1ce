// The login with the mini-program's login code, through the real server, a real database and
// a fake code-to-session endpoint.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "api/api_fixture.hpp"
#include "common/sqids.hpp"
#include "server/wx/exchange_handles.hpp"
#include "server/wx/exchange_workers.hpp"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using vantro::server::wx::kMaxLoginBody;
using vantro::server::wx::kMaxQueuedLogins;
using vantro::server::wx::kMaxWxExchanges;
using vantro::testing::FakeWeChatReply;

// Drives the login route over HTTP while a fake endpoint plays the code-to-session exchange, and
// judges each login by four traces: the answer, the user table, the server's log and the requests
// the fake received. A test first sets the fake's reply for a code, then posts that code, because
// the reply is looked up by code. The server, its log and the fake's counters outlive one login,
// so tests take a mark or a count beforehand and compare only what was added. Each test uses codes
// and OpenIDs of its own to keep rows of other tests out of its checks.
class LoginTest : public vantro::testing::ApiTest {
 protected:
  // GoogleTest runs this after each test, also when a fatal assertion ended the body early.
  // Without a world there is no server whose log could be read, hence the early return.
  void TearDown() override {
    if (!has_world()) return;
    // Whatever a login did, its secrets stay out of the log.
    const std::string log = world().server.log();
    // The log is read from its start and not from a mark, so lines left by earlier tests on the
    // same server are searched as well.
    EXPECT_EQ(log.find(vantro::testing::kAppSecret), std::string::npos);
    // Only tokens obtained through login() are known here; a test that uses post_login() or
    // login_answered() directly does not have its token searched for.
    for (const std::string& token : tokens_) EXPECT_EQ(log.find(token), std::string::npos);
  }

  // The body goes out exactly as given, which lets tests send empty, cut off or mistyped JSON.
  vantro::testing::HttpResponse post_login(std::string_view body) {
    return client().post("/api/users/wx/login", std::string(body));
  }

  // Serializing escapes quotes and control characters in the code. With an empty code the result
  // is {"code":""}, 11 bytes, which the size limit test uses to measure what surrounds the code.
  static std::string login_body(const std::string& code) {
    return boost::json::serialize(boost::json::object{{"code", code}});
  }

  // Logs in with a code whose answer is `reply`.
  vantro::testing::HttpResponse login_answered(const std::string& code, FakeWeChatReply reply) {
    // The reply must be in place before the request, since the server asks the fake while the post
    // is still waiting.
    world().wechat.set_reply(code, std::move(reply));
    return post_login(login_body(code));
  }

  vantro::testing::LoggedIn login(const std::string& code, const std::string& openid) {
    vantro::testing::LoggedIn caller = world().login(code, openid);
    // Remembered for TearDown(), which checks that the token was not logged.
    tokens_.push_back(caller.token);
    return caller;
  }

  // Gives one id per line, each ended by a line feed, and an empty string when there is no row.
  // Soft-deleted rows are included because deleted_at is not part of the condition.
  std::string rows_of_openid(const std::string& openid) {
    return database().admin("SELECT id FROM `user` WHERE open_id = '" + openid + "'");
  }

 private:
  // GoogleTest builds a new fixture object for each test, so this holds the tokens of the current
  // test only.
  std::vector<std::string> tokens_;
};

// Whether `id` is the Sqids id of a second in [from, to] and a number from 0 to 1000.
bool is_unique_id_of(std::string_view id, std::int64_t from, std::int64_t to) {
  // Candidates are encoded and compared instead of decoding the id. Both ends of the range count,
  // so a login within one second costs at most 1001 encodings and one that crosses into the next
  // second at most 2002.
  const vantro::Sqids sqids;
  for (std::int64_t second = from; second <= to; ++second) {
    for (std::uint64_t random = 0; random <= 1000; ++random) {
      if (sqids.encode({static_cast<std::uint64_t>(second), random}) == id) return true;
    }
  }
  return false;
}

// Checks one new user in each place it appears: the answer, the table row, the token's claims and
// the log.
TEST_F(LoginTest, FirstLoginCreatesTheUserWithItsInitialValues) {
  const std::size_t mark = world().log_mark();
  // The clock is read on both sides of the login, as seconds and as local text, so the moment the
  // server stamped must lie between the two readings.
  const std::int64_t before = vantro::unix_seconds(vantro::now());
  const std::string before_text = vantro::testing::local_now_text();
  const vantro::testing::LoggedIn caller = login("first-code", "openid-first");
  const std::string after_text = vantro::testing::local_now_text();
  const std::int64_t after = vantro::unix_seconds(vantro::now());

  const boost::json::value& info = caller.user_info;
  ASSERT_TRUE(info.is_object());
  const std::string name = vantro::testing::text_of(info, "username");
  ASSERT_THAT(name, StartsWith("微信用户"));
  // The prefix is cut off by its size in bytes, 12 for these four characters in UTF-8, not by its
  // number of characters. The fatal check above guarantees that the name is at least that long.
  EXPECT_TRUE(is_unique_id_of(name.substr(std::string_view("微信用户").size()), before, after))
      << name;
  EXPECT_EQ(vantro::testing::text_of(info, "avatar_id"), "");
  EXPECT_EQ(vantro::testing::text_of(info, "tags"), "{}");
  EXPECT_EQ(vantro::testing::text_of(info, "persona"), "{}");
  const std::string created_at = vantro::testing::text_of(info, "created_at");
  // Both texts have fixed-width fields from year down to second, so comparing them as strings
  // compares them in time.
  EXPECT_GE(created_at, before_text);
  EXPECT_LE(created_at, after_text);
  // The keys in the order of the profile record.
  std::vector<std::string> keys;
  // boost::json::object iterates in insertion order, which for a parsed object is the order in the
  // answer.
  for (const auto& entry : info.as_object()) keys.emplace_back(entry.key());
  EXPECT_THAT(keys,
              ElementsAre("user_id", "avatar_id", "username", "created_at", "tags", "persona"));

  // A new row has updated_at equal to created_at, which is why created_at is expected twice. The
  // two tabs in a row enclose the empty avatar_id, and the doubled braces are fmt's escape for a
  // plain {}.
  EXPECT_EQ(database().admin("SELECT id, created_at, updated_at, IFNULL(deleted_at, 'NULL'), "
                             "username, open_id, avatar_id, tags, persona FROM `user`"
                             " WHERE open_id = 'openid-first'"),
            fmt::format("{}\t{}\t{}\tNULL\t{}\topenid-first\t\t{{}}\t{{}}\n", caller.user_id,
                        created_at, created_at, name));

  auto claims = vantro::middleware::jwt::AuthenticateToken(caller.token);
  ASSERT_TRUE(claims) << claims.error();
  EXPECT_EQ(claims->ID, caller.user_id);
  EXPECT_EQ(claims->Username, name);
  // The token lives for one day: 24 * 60 * 60 = 86400 seconds between issue and expiry.
  EXPECT_EQ(claims->RegisteredClaims.ExpiresAt - claims->RegisteredClaims.IssuedAt, 24 * 60 * 60);

  const std::string log = world().log_since(mark);
  // The list is exact, so one trace line more, or one in another order, fails the test.
  EXPECT_THAT(vantro::testing::server_messages(log, "trace"),
              ElementsAre("微信登录，请求参数:{first-code}", "微信登录成功，应答:{200 }"));
  EXPECT_THAT(vantro::testing::server_messages(log, "error"), IsEmpty());
  // The new user's details reach the log only in the statement lines.
  for (std::size_t at = log.find(name); at != std::string::npos; at = log.find(name, at + 1)) {
    // Goes back from each place the name occurs to the start of its log line. Lines end in CRLF,
    // so a bare line feed inside a statement does not count as a line's end; without an earlier
    // CRLF the line starts at 0.
    const std::size_t end_of_previous = log.rfind("\r\n", at);
    const std::size_t line = end_of_previous == std::string::npos ? 0 : end_of_previous + 2;
    // The tag is 8 characters long, its three padding spaces included.
    EXPECT_EQ(log.compare(line, 8, "[SQL   ]"), 0) << log.substr(line, at - line);
  }
}

TEST_F(LoginTest, TheExchangeSendsTheMiniProgramsCredentialsAndTheCodeAsAQueryValue) {
  // Holds characters that mean something in a query string. Sent unescaped, the & would end
  // js_code after "a+b" and the + would read as a space.
  const std::string code = "a+b&c=d é/?";
  const std::size_t seen = world().wechat.requests().size();
  login(code, "openid-escaped-code");

  const auto requests = world().wechat.requests();
  // Exactly one new request also guarantees that the last entry is the one this login caused.
  ASSERT_EQ(requests.size(), seen + 1);
  const vantro::testing::FakeWeChatRequest& request = requests.back();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/sns/jscode2session");
  EXPECT_THAT(request.query_keys, ElementsAre("appid", "secret", "js_code", "grant_type"));
  EXPECT_EQ(request.appid, "wx-test-app-id");
  EXPECT_EQ(request.secret, vantro::testing::kAppSecret);
  EXPECT_EQ(request.js_code, code);
  EXPECT_EQ(request.grant_type, "authorization_code");
}

// The user is changed in two ways between the logins, so an answer built from default values or
// from the first login would show.
TEST_F(LoginTest, SecondLoginAnswersTheStoredUserWithoutChangingIt) {
  const vantro::testing::LoggedIn first = login("second-code-1", "openid-second");
  // The profile changes between the logins.
  vantro::testing::success_data(client().put("/api/users/username", R"({"username":"改过的名字"})",
                                             vantro::testing::authorization(first.token)));
  // updated_at is set to a date long past, so that a second login that renewed it could not go
  // unnoticed.
  database().admin(fmt::format(
      "UPDATE `user` SET avatar_id = 'b1946ac92492d2347c6235b4d2611184', tags = '{{\"a\":1}}', "
      "updated_at = '2020-02-02 02:02:02' WHERE id = {}",
      first.user_id));
  // Taken after the rename, so that the trace lines compared at the end are those of the second
  // login alone.
  const std::size_t mark = world().log_mark();

  const vantro::testing::LoggedIn second = login("second-code-2", "openid-second");

  EXPECT_EQ(second.user_id, first.user_id);
  EXPECT_EQ(vantro::testing::text_of(second.user_info, "username"), "改过的名字");
  EXPECT_EQ(vantro::testing::text_of(second.user_info, "avatar_id"),
            "b1946ac92492d2347c6235b4d2611184");
  EXPECT_EQ(vantro::testing::text_of(second.user_info, "tags"), R"({"a":1})");
  EXPECT_EQ(vantro::testing::text_of(second.user_info, "created_at"),
            vantro::testing::text_of(first.user_info, "created_at"));
  EXPECT_EQ(rows_of_openid("openid-second"), fmt::format("{}\n", first.user_id));
  EXPECT_EQ(
      database().admin(fmt::format("SELECT updated_at FROM `user` WHERE id = {}", first.user_id)),
      "2020-02-02 02:02:02\n");
  auto claims = vantro::middleware::jwt::AuthenticateToken(second.token);
  ASSERT_TRUE(claims) << claims.error();
  // The name in the token comes from the stored row, not from the one generated at the first
  // login.
  EXPECT_EQ(claims->Username, "改过的名字");
  EXPECT_THAT(vantro::testing::server_messages(world().log_since(mark), "trace"),
              ElementsAre("微信登录，请求参数:{second-code-2}", "微信登录成功，应答:{200 }"));
}

TEST_F(LoginTest, OnlyLiveUsersAreFoundAndTheLowestIdWins) {
  const vantro::testing::LoggedIn deleted = login("live-code-1", "openid-live");
  // A soft delete: the row stays and only deleted_at is filled, so the next login must pass over
  // it and create a new user.
  database().admin(fmt::format("UPDATE `user` SET deleted_at = '2024-01-01 00:00:00' WHERE id = {}",
                               deleted.user_id));

  const vantro::testing::LoggedIn fresh = login("live-code-2", "openid-live");
  EXPECT_NE(fresh.user_id, deleted.user_id);
  // Both rows remain under the same OpenID, so open_id alone is not a unique key in this table.
  EXPECT_EQ(rows_of_openid("openid-live"), fmt::format("{}\n{}\n", deleted.user_id, fresh.user_id));

  // A second live holder of the OpenID, made elsewhere: the lower id is the one logged in.
  database().admin(
      "INSERT INTO `user` (created_at, updated_at, username, open_id, avatar_id, tags, persona) "
      "VALUES (NOW(), NOW(), 'later twin', 'openid-live', '', '{}', '{}')");
  const vantro::testing::LoggedIn again = login("live-code-3", "openid-live");
  EXPECT_EQ(again.user_id, fresh.user_id);
}

TEST_F(LoginTest, AReplyWithAnOpenIdLogsInWhateverItsStatusOrErrcode) {
  struct Case {
    std::string code;
    FakeWeChatReply reply;
    std::string openid;
  };
  // Each reply leads to a non-empty OpenID, and that alone decides: status 500, an errcode beside
  // it, an errcode of the wrong type and a redirect all end in a login.
  const std::vector<Case> cases = {
      {"http-500-with-openid", FakeWeChatReply::ServerError("openid-of-a-500"), "openid-of-a-500"},
      {"errcode-with-openid",
       FakeWeChatReply::Body(R"({"errcode":40163,"errmsg":"code been used","openid":"oid-e"})"),
       "oid-e"},
      {"mistyped-errcode", FakeWeChatReply::OpenIdWithMistypedErrcode("oid-m"), "oid-m"},
      {"redirected", FakeWeChatReply::RedirectTo("redirect-target"), "oid-redirect-target"},
  };
  // The redirect leads to this second code, so its reply must exist before the loop runs. The user
  // is then stored under the target's OpenID.
  world().wechat.set_reply("redirect-target", FakeWeChatReply::OpenId("oid-redirect-target"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const boost::json::value data = vantro::testing::success_data(login_answered(c.code, c.reply));
    ASSERT_TRUE(data.is_object());
    const auto id = vantro::testing::number_of(data.at("user_info"), "user_id");
    // The expected text is a single line, so this checks both the id and that no second row was
    // made.
    EXPECT_EQ(rows_of_openid(c.openid), fmt::format("{}\n", id));
  }
}

TEST_F(LoginTest, ExchangeFailuresAnswer503AndLogTheReason) {
  struct Case {
    std::string code;
    FakeWeChatReply reply;
    std::string logged;  // what follows "请求微信获取OpenId失败，err:"
  };
  // The cases differ in status and format but share one logged reason, because each leaves no
  // usable OpenID. A number in its place, as in the last case, counts as empty.
  const std::vector<Case> cases = {
      {"error-reply", FakeWeChatReply::InvalidCode(), "读取微信登录应答数据openId为空"},
      {"not-json", FakeWeChatReply::NotJson(), "读取微信登录应答数据openId为空"},
      {"http-500", FakeWeChatReply::ServerError(), "读取微信登录应答数据openId为空"},
      {"empty-openid", FakeWeChatReply::OpenId(""), "读取微信登录应答数据openId为空"},
      {"openid-not-text", FakeWeChatReply::Body(R"({"openid":12345})"),
       "读取微信登录应答数据openId为空"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const std::size_t mark = world().log_mark();
    // The count is compared as the text the query prints, before and after, since these replies
    // give no OpenID to search for.
    const std::string before = database().admin("SELECT COUNT(*) FROM `user`");
    vantro::testing::expect_failure(login_answered(c.code, c.reply), 503, "第三方服务错误");
    EXPECT_THAT(vantro::testing::server_messages(world().log_since(mark), "error"),
                ElementsAre("请求微信获取OpenId失败，err:" + c.logged));
    EXPECT_EQ(database().admin("SELECT COUNT(*) FROM `user`"), before);
  }
}

TEST_F(LoginTest, AReplyCutShortIsAnUnreadableBody) {
  const std::size_t mark = world().log_mark();
  vantro::testing::expect_failure(
      login_answered("cut-short", FakeWeChatReply::Truncated("openid-cut")), 503, "第三方服务错误");
  const auto errors = vantro::testing::server_messages(world().log_since(mark), "error");
  // Fatal, because errors[0] below needs an element. Only the prefix is compared; what follows is
  // the detail of the read failure.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], StartsWith("请求微信获取OpenId失败，err:读取微信登录应答数据失败，err:"));
  EXPECT_EQ(rows_of_openid("openid-cut"), "");
}

TEST_F(LoginTest, NoAnswerRunsOutOfTimeAsATransportFailure) {
  const std::size_t mark = world().log_mark();
  const auto started = std::chrono::steady_clock::now();
  vantro::testing::expect_failure(login_answered("never-answered", FakeWeChatReply::NoAnswer()),
                                  503, "第三方服务错误");
  const auto waited = std::chrono::steady_clock::now() - started;
  // The lower bound shows that the login really waited for its time limit instead of failing
  // early; the upper bound shows that the limit ended the wait.
  EXPECT_GE(waited, std::chrono::seconds(9));
  EXPECT_LT(waited, std::chrono::seconds(20));
  const auto errors = vantro::testing::server_messages(world().log_since(mark), "error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], StartsWith("请求微信获取OpenId失败，err:请求微信登录接口失败，err:"));
  EXPECT_NE(errors[0].find("timed out"), std::string::npos) << errors[0];
}

TEST_F(LoginTest, BadBodiesAnswer400WithoutAskingWeChatOrLogging) {
  struct Case {
    std::string body;
    std::string message;
  };
  // An empty code, a null, a missing key and an unrelated key all reach the same length rule and
  // so share this message.
  const std::string validation =
      "Key: 'LoginRequest.Code' Error:Field validation for 'Code' failed on the 'min' tag";
  // An empty body is a plain EOF, while JSON that stops inside a string is an unexpected one.
  const std::vector<Case> cases = {
      {"", "EOF"},
      {"{}", validation},
      {R"({"code":""})", validation},
      {R"({"code":null})", validation},
      {R"({"other":"abc"})", validation},
      {R"({"code":"ab)", "unexpected EOF"},
  };
  // This count and the mark below are taken before both loops, so the three checks at the end
  // cover the bodies of each.
  const std::size_t seen = world().wechat.requests().size();
  const std::size_t mark = world().log_mark();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    vantro::testing::expect_failure(post_login(c.body), 400, "invalid json data, err:" + c.message);
  }
  // Texts of the JSON reader: only the prefix is fixed.
  for (std::string_view body : {"not json", R"({"code":5})", "[1,2]"}) {
    SCOPED_TRACE(body);
    const vantro::testing::Envelope envelope = vantro::testing::envelope_of(post_login(body));
    EXPECT_EQ(envelope.status, 400);
    EXPECT_THAT(envelope.message, StartsWith("invalid json data, err:"));
    // The prefix must be followed by some reason, even though its wording is left open.
    EXPECT_GT(envelope.message.size(), std::string_view("invalid json data, err:").size());
    EXPECT_TRUE(envelope.data.is_null());
  }
  EXPECT_EQ(world().wechat.requests().size(), seen);
  EXPECT_THAT(vantro::testing::server_messages(world().log_since(mark), "error"), IsEmpty());
  EXPECT_THAT(vantro::testing::server_messages(world().log_since(mark), "trace"), IsEmpty());
}

// The body is one JSON value whatever its content type; a key matches without regard to
// letter case, and what follows the value is ignored.
TEST_F(LoginTest, TheBodyIsReadAsOneJsonValue) {
  struct Case {
    std::string body;
    std::string content_type;
  };
  const std::vector<Case> cases = {
      {R"({"Code":"lenient"})", "application/json"},
      {R"({"code":"lenient"})", "text/plain"},
      {R"({"code":"lenient"} and then more)", "application/json"},
  };
  world().wechat.set_reply("lenient", FakeWeChatReply::OpenId("openid-lenient"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Counted anew for each case, because all three send the same code and a single total would
    // not show which one failed to ask.
    const std::size_t seen = world().wechat.requests().size();
    vantro::testing::success_data(
        client().post("/api/users/wx/login", c.body, {{"Content-Type", c.content_type}}));
    const auto requests = world().wechat.requests();
    ASSERT_EQ(requests.size(), seen + 1);
    EXPECT_EQ(requests.back().js_code, "lenient");
  }
}

TEST_F(LoginTest, LookUpFailureAnswers500) {
  const std::size_t mark = world().log_mark();
  {
    // The table is hidden only while this object lives. The block ends before the row check below,
    // which reads the same table.
    const auto hidden = vantro::testing::hide_table(database(), "user");
    world().wechat.set_reply("lookup-fails", FakeWeChatReply::OpenId("openid-lookup-fails"));
    vantro::testing::expect_failure(post_login(login_body("lookup-fails")), 500, "用户查询失败");
  }
  EXPECT_THAT(vantro::testing::server_messages(world().log_since(mark), "error"),
              ElementsAre("微信登录，数据库查询失败,err：" +
                          vantro::testing::missing_table_error(database(), "user")));
  EXPECT_EQ(rows_of_openid("openid-lookup-fails"), "");
}

TEST_F(LoginTest, InsertFailureAnswers500AndLeavesNoUser) {
  const std::size_t mark = world().log_mark();
  {
    // Inserts are refused until this block ends; the look-up still works, so the login gets as far
    // as creating the user. The login at the end of the test needs the refusal to be gone.
    const auto refused = vantro::testing::refuse(database(), "INSERT", "user");
    world().wechat.set_reply("insert-fails", FakeWeChatReply::OpenId("openid-insert-fails"));
    vantro::testing::expect_failure(post_login(login_body("insert-fails")), 500, "用户添加失败");
  }
  EXPECT_THAT(
      vantro::testing::server_messages(world().log_since(mark), "error"),
      ElementsAre(fmt::format("微信登录，数据库用户添加失败,err：{}", vantro::testing::kRefusal)));
  EXPECT_EQ(rows_of_openid("openid-insert-fails"), "");
  // The same OpenID logs in once the database accepts it again.
  login("insert-fails", "openid-insert-fails");
}

TEST_F(LoginTest, OverlappingFirstLoginsOfOneOpenIdCreateOneUser) {
  constexpr std::size_t kLogins = 8;
  world().wechat.set_reply("overlap", FakeWeChatReply::OpenId("openid-overlap"));
  // The fake answers none until all eight have asked, so the logins reach the look-up close
  // together, before a user exists. This needs at least eight exchanges to run at once: if
  // kMaxWxExchanges were lower, the eighth request could not arrive while the others wait.
  world().wechat.hold_until("overlap", kLogins);
  std::vector<std::future<vantro::testing::HttpResponse>> replies;
  for (std::size_t i = 0; i < kLogins; ++i) {
    replies.push_back(std::async(std::launch::async, [&] {
      // Each thread has a client of its own, so that the requests overlap instead of sharing one
      // connection.
      vantro::testing::HttpClient http = client();
      return http.post("/api/users/wx/login", login_body("overlap"));
    }));
  }
  std::vector<std::int64_t> ids;
  for (auto& reply : replies) {
    const boost::json::value data = vantro::testing::success_data(reply.get());
    ASSERT_TRUE(data.is_object());
    ids.push_back(vantro::testing::number_of(data.at("user_info"), "user_id"));
  }
  for (std::int64_t id : ids) EXPECT_EQ(id, ids.front());
  // One row with the id that all eight answers named: the logins that did not create the user were
  // given the one that did exist.
  EXPECT_EQ(rows_of_openid("openid-overlap"), fmt::format("{}\n", ids.front()));
}

TEST_F(LoginTest, LoginsInARowReuseOneConnectionToTheEndpoint) {
  constexpr std::size_t kLogins = 8;
  // Both counters run on from earlier tests, so only their growth is compared: eight more requests
  // over at most one more connection.
  const std::size_t requests = world().wechat.requests().size();
  const std::size_t connections = world().wechat.connections_accepted();
  for (std::size_t i = 0; i < kLogins; ++i) {
    login(fmt::format("in-a-row-{}", i), fmt::format("openid-in-a-row-{}", i));
  }
  EXPECT_EQ(world().wechat.requests().size(), requests + kLogins);
  // At most one new connection: the one a kept connection of an earlier test may not spare.
  EXPECT_LE(world().wechat.connections_accepted(), connections + 1);
}

// How long one request takes, from connecting to the end of its answer.
template <class Send>
std::chrono::milliseconds time_of(Send send) {
  // The steady clock is not moved by changes of the system time. The cast drops fractions, which
  // does not affect a limit in whole milliseconds: 49.9 becomes 49 and passes below 50, 50.1
  // becomes 50 and fails.
  const auto started = std::chrono::steady_clock::now();
  send();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               started);
}

// Before the fix the logins waited in the queue of every route: once it was full, every
// route answered 503.
TEST_F(LoginTest, LoginsStuckOnASlowEndpointHoldNoneOfTheOtherRoutesWorkersOrQueue) {
  // Every exchange runs, the logins' queue is full, and some logins are left over.
  constexpr std::size_t kOver = 20;
  // Fills each place a login can take, running or queued, and adds 20 that find none.
  constexpr std::size_t kLogins = kMaxWxExchanges + kMaxQueuedLogins + kOver;
  world().wechat.set_reply("stuck", FakeWeChatReply::NoAnswer());
  const std::size_t asked = world().wechat.requests().size();
  const std::size_t mark = world().log_mark();
  std::vector<std::future<vantro::testing::HttpResponse>> logins;
  for (std::size_t i = 0; i < kLogins; ++i) {
    logins.push_back(std::async(std::launch::async, [this] {
      vantro::testing::HttpClient http = client();
      return http.post("/api/users/wx/login", login_body("stuck"));
    }));
  }
  // Waits until the exchanges are really occupied; measured earlier, the other routes would prove
  // nothing.
  ASSERT_TRUE(world().wechat.wait_for_requests(asked + kMaxWxExchanges, std::chrono::seconds(5)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // every login has arrived

  // The best of a few tries, so that a busy test machine does not decide.
  const std::string token = vantro::testing::token_for(1);
  // Starts far above a real time, so that the first try replaces it.
  std::chrono::milliseconds roles = std::chrono::hours(1);
  std::chrono::milliseconds refused = std::chrono::hours(1);
  for (int i = 0; i < 5; ++i) {
    roles = std::min(
        roles, time_of([&] {
          // One route call with a token, which is served, and below one without, which is refused
          // with 401; neither may wait behind the stuck logins.
          EXPECT_EQ(client().get("/api/roles/all", vantro::testing::authorization(token)).status,
                    200);
        }));
    refused =
        std::min(refused, time_of([&] { EXPECT_EQ(client().get("/api/roles/all").status, 401); }));
  }
  EXPECT_LT(roles, std::chrono::milliseconds(50));
  EXPECT_LT(refused, std::chrono::milliseconds(50));
  // The number of requests has stopped at the exchange limit, so the queued logins have not asked
  // the endpoint.
  EXPECT_EQ(world().wechat.requests().size(), asked + kMaxWxExchanges);

  // Logins past the queue are answered the transport's 503 at once. The exchanges run out of
  // time; a login queued behind them that cannot start its own within the same limit fails as
  // a transport failure too, without asking the endpoint.
  std::size_t turned_away = 0;
  for (auto& login : logins) {
    const vantro::testing::HttpResponse answer = login.get();
    // Both kinds of failure have status 503, so the body tells them apart: plain text for a login
    // turned away, the JSON envelope for one that was taken on and failed.
    if (answer.body == "503 Service Unavailable") {
      EXPECT_EQ(answer.status, 503u);
      EXPECT_FALSE(answer.keep_alive);
      ++turned_away;
      continue;
    }
    vantro::testing::expect_failure(answer, 503, "第三方服务错误");
  }
  // The exchange threads grow while the queue fills: a few more than kOver may be turned away.
  EXPECT_GE(turned_away, kOver);
  // If no exchange thread had taken a login before the queue filled, only kMaxQueuedLogins would
  // find a place, which leaves kOver + kMaxWxExchanges to be turned away.
  EXPECT_LE(turned_away, kOver + kMaxWxExchanges);
  const std::size_t served = kLogins - turned_away;
  const auto errors = vantro::testing::server_messages(world().log_since(mark), "error");
  // Counts the error lines that contain the reason, so it relies on the two reasons not appearing
  // in the same line.
  const auto count = [&](std::string_view reason) {
    return static_cast<std::size_t>(std::ranges::count_if(
        errors, [&](const std::string& line) { return line.find(reason) != std::string::npos; }));
  };
  const std::size_t timed_out = count("timed out");
  const std::size_t never_started = count("no exchange could start within the time limit");
  // Each login that was taken on logs exactly one of the two reasons.
  EXPECT_EQ(timed_out + never_started, served);
  // With the sum above, this allows at most 2 * kMaxWxExchanges timeouts: the first round, and a
  // second that may start in the moment the first gives up its places.
  EXPECT_GE(never_started, served - 2 * kMaxWxExchanges);
  // Only logins that timed out had sent a request; those that never started left no trace at the
  // endpoint.
  EXPECT_EQ(world().wechat.requests().size(), asked + timed_out);
}

// The longest login body reaches the endpoint, its code whole in the trace line; a byte more
// is too large, answered at once, and the connection closes after.
TEST_F(LoginTest, ALoginBodyPast64KiBIsTooLargeAndNeverAsksTheEndpoint) {
  // Makes the whole body exactly as long as the limit. The letter needs no JSON escape, so each
  // adds one byte: a limit of 65536 less the 11 bytes around the code gives 65525 letters.
  const std::string code(kMaxLoginBody - login_body("").size(), 'h');
  const std::size_t mark = world().log_mark();
  // No reply with an OpenID was set for this code, so the login fails at the exchange. The 503 in
  // place of a 400 shows that the body itself was accepted.
  vantro::testing::expect_failure(post_login(login_body(code)), 503, "第三方服务错误");
  const auto traces = vantro::testing::server_messages(world().log_since(mark), "trace");
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0], "微信登录，请求参数:{" + code + "}");

  const std::size_t asked = world().wechat.requests().size();
  // A declared length can be refused before the body is read, while a chunked body shows its size
  // only as it arrives; both must end in the same answer.
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "declared");
    vantro::testing::HttpClient http = client();
    // One letter more than the accepted code puts the body one byte over the limit.
    const vantro::testing::HttpResponse answer =
        http.send({.method = "POST",
                   .target = "/api/users/wx/login",
                   .headers = {{"Content-Type", "application/json"}},
                   .body = login_body(code + "h"),
                   .chunked = chunked});
    vantro::testing::expect_failure(answer, 400,
                                    "invalid json data, err:http: request body too large");
    EXPECT_FALSE(answer.keep_alive);
  }
  // Counted after the accepted login, so an unchanged number means that neither oversized body led
  // to an exchange.
  EXPECT_EQ(world().wechat.requests().size(), asked);
}

}  // namespace
