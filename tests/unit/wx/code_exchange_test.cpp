/*
 * Runs the WeChat login exchange, get_wx_login_open_id(), against a local fake endpoint and checks
 * the openid or the error text it returns. Each test scripts the fake's reply under a login code,
 * sends that code and then looks at the result, and often at the requests and connections the fake
 * counted. The endpoint's address, the AppSecret and the time limits are process-wide settings
 * that the fixture sets or resets around each test. Later tests cover how exchanges share
 * connections, overlap, and are refused when too many run at once.
 */
#include "server/wx/code_exchange.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "server/wx/exchange_handles.hpp"
#include "support/fake_wechat.hpp"
#include "support/http_client.hpp"

namespace vantro::server::wx {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::FakeWeChat;
using testing::FakeWeChatReply;

// The transport and read messages are prefixes that a reason follows; the message for a missing
// openid stands whole. Which prefix appears tells whether the exchange failed before a reply began
// or while its body was being read.
constexpr std::string_view kTransportError = "请求微信登录接口失败，err:";
constexpr std::string_view kReadError = "读取微信登录应答数据失败，err:";
constexpr std::string_view kNoOpenIdError = "读取微信登录应答数据openId为空";
constexpr std::string_view kAppSecret = "0fabf4db4fc9e28984e52b5d08b5f9df";

// A port nothing listens on: bound once, then let go.
std::uint16_t closed_port() {
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port. The acceptor closes when the function returns, so a
  // later connection to that port is refused.
  boost::asio::ip::tcp::acceptor acceptor(
      io, {boost::asio::ip::make_address("127.0.0.1"), std::uint16_t{0}});
  return acceptor.local_endpoint().port();
}

class CodeExchangeTest : public ::testing::Test {
 protected:
  // `fake_` is already built when SetUp() runs, so its address can go into the configuration. The
  // old settings are saved before they are overwritten, for TearDown() to put back.
  void SetUp() override {
    platform::init_http_client();
    saved_ = config::WeiXin;
    config::WeiXin = {"wx0123456789abcdef", std::string(kAppSecret), fake_.site(),
                      "&grant_type=authorization_code"};
  }

  // Runs even after a failed ASSERT. The empty limits restore the defaults, which
  // TheDefaultLimitEndsASilentExchangeAfterTenSeconds relies on when an earlier test has shortened
  // them.
  void TearDown() override {
    config::WeiXin = saved_;
    set_wx_time_limits({});
  }

  // The exchange, checking on the way that no error names the AppSecret.
  std::expected<std::string, std::string> exchange(std::string_view code) {
    // The check is an EXPECT, so a leak is reported and the caller still gets the result to
    // examine.
    auto result = get_wx_login_open_id(code);
    if (!result) {
      EXPECT_EQ(result.error().find(kAppSecret), std::string::npos) << result.error();
    }
    return result;
  }

  // New for each test, so request and connection counts start at zero.
  FakeWeChat fake_;
  config::weixin saved_;
};

// Either `openid` or `error_start` is filled: an empty `openid` means that the exchange must fail.
// `name` is also the login code sent, by which the fake finds the reply.
struct ExchangeCase {
  std::string name;
  FakeWeChatReply reply;
  std::string openid;       // expected on success
  std::string error_start;  // expected start of the error otherwise
};

TEST_F(CodeExchangeTest, EachKindOfReplyGivesItsResult) {
  const std::string no_openid(kNoOpenIdError);
  // An openid in the body decides the result: it wins over status 500, over an errcode beside it
  // and over an errcode of the wrong type, while a reply without one gives the no-openid error
  // whatever its status. Redirects are followed. "redirect_loop" points at itself, so it ends as a
  // transport failure, and a body cut off midway is a read failure even though it was to carry an
  // openid.
  const ExchangeCase cases[] = {
      {"openid", FakeWeChatReply::OpenId("oid-plain"), "oid-plain", ""},
      {"invalid_code", FakeWeChatReply::InvalidCode(), "", no_openid},
      {"not_json", FakeWeChatReply::NotJson(), "", no_openid},
      {"empty_object", FakeWeChatReply::Body("{}"), "", no_openid},
      {"status_500", FakeWeChatReply::ServerError(), "", no_openid},
      {"status_500_openid", FakeWeChatReply::ServerError("oid-500"), "oid-500", ""},
      {"mistyped_errcode", FakeWeChatReply::OpenIdWithMistypedErrcode("oid-x"), "oid-x", ""},
      {"errcode_beside_openid",
       FakeWeChatReply::Body(R"({"errcode":40163,"errmsg":"code been used","openid":"oid-e"})"),
       "oid-e", ""},
      {"redirect", FakeWeChatReply::RedirectTo("redirect_target"), "oid-redirected", ""},
      {"redirect_to_unknown", FakeWeChatReply::RedirectTo("never-configured"), "", no_openid},
      {"redirect_loop", FakeWeChatReply::RedirectTo("redirect_loop"), "",
       std::string(kTransportError)},
      {"truncated", FakeWeChatReply::Truncated("oid-cut"), "", std::string(kReadError)},
  };
  fake_.set_reply("redirect_target", FakeWeChatReply::OpenId("oid-redirected"));
  for (const auto& c : cases) fake_.set_reply(c.name, c.reply);

  for (const auto& c : cases) {
    const auto result = exchange(c.name);
    if (!c.openid.empty()) {
      ASSERT_TRUE(result) << c.name << ": " << result.error();
      EXPECT_EQ(*result, c.openid) << c.name;
    } else {
      ASSERT_FALSE(result) << c.name << ": " << *result;
      EXPECT_TRUE(result.error().starts_with(c.error_start)) << c.name << ": " << result.error();
      // Transport and read errors must say more than their prefix; the no-openid message has no
      // reason to add.
      if (c.error_start != no_openid) {
        EXPECT_GT(result.error().size(), c.error_start.size()) << c.name << ": no reason given";
      }
    }
  }
}

TEST_F(CodeExchangeTest, AnUnknownCodeFailsWithNoOpenId) {
  const auto result = exchange("never-configured");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kNoOpenIdError);
}

TEST_F(CodeExchangeTest, SendsOneGetWithTheCredentialsAndTheCode) {
  fake_.set_reply("abc-XYZ_019", FakeWeChatReply::OpenId("oid-1"));
  ASSERT_TRUE(exchange("abc-XYZ_019"));

  const auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/sns/jscode2session");
  // The comparison fixes the order of the keys as well as their presence.
  EXPECT_EQ(request.query_keys,
            (std::vector<std::string>{"appid", "secret", "js_code", "grant_type"}));
  EXPECT_EQ(request.appid, "wx0123456789abcdef");
  EXPECT_EQ(request.secret, kAppSecret);
  EXPECT_EQ(request.js_code, "abc-XYZ_019");
  EXPECT_EQ(request.grant_type, "authorization_code");
  // Letters, digits, "-" and "_" need no escaping in a query, so the code must appear in the raw
  // target as it was given.
  EXPECT_NE(request.target.find("&js_code=abc-XYZ_019&"), std::string::npos) << request.target;
}

TEST_F(CodeExchangeTest, EscapesTheCodeAsAQueryValue) {
  // Each special character would do harm if sent raw: "&" would start a second grant_type, "#"
  // would end the query, and "+" or "%" could be decoded into something else. The fake must decode
  // the very same code, and the raw target must hold neither a space nor the injected key.
  const std::string code = "a b&grant_type=x/é+%#";
  fake_.set_reply(code, FakeWeChatReply::OpenId("oid-escaped"));
  const auto result = exchange(code);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "oid-escaped");

  const auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].js_code, code);
  EXPECT_EQ(requests[0].grant_type, "authorization_code");
  EXPECT_EQ(requests[0].target.find(' '), std::string::npos) << requests[0].target;
  EXPECT_EQ(requests[0].target.find("&grant_type=x"), std::string::npos) << requests[0].target;
}

TEST_F(CodeExchangeTest, NoAnswerRunsOutOfTimeAsATransportFailure) {
  set_wx_time_limits({.connect = milliseconds(500), .total = milliseconds(800)});
  fake_.set_reply("silent", FakeWeChatReply::NoAnswer());
  const auto started = steady_clock::now();
  const auto result = exchange("silent");
  const auto took = steady_clock::now() - started;
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with(kTransportError)) << result.error();
  // The floor of 700 ms lies above the connect limit of 500 ms, so it is the total limit of 800 ms
  // that ended the exchange. The ceiling lies well below the default of ten seconds, which shows
  // that the shorter limits were applied.
  EXPECT_GE(took, milliseconds(700));
  EXPECT_LT(took, milliseconds(3000));
}

// The same limits as for the silent reply, but here the reply has begun when the time runs out, so
// the error carries the read prefix.
TEST_F(CodeExchangeTest, ABodyThatStopsComingRunsOutOfTimeAsAReadFailure) {
  set_wx_time_limits({.connect = milliseconds(500), .total = milliseconds(800)});
  fake_.set_reply("stalled", FakeWeChatReply::Stalled("oid-stalled"));
  const auto result = exchange("stalled");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with(kReadError)) << result.error();
}

// Waits out the real default, so this test takes about ten seconds.
TEST_F(CodeExchangeTest, TheDefaultLimitEndsASilentExchangeAfterTenSeconds) {
  EXPECT_EQ(wx_time_limits().connect, std::chrono::seconds(5));
  EXPECT_EQ(wx_time_limits().total, std::chrono::seconds(10));
  fake_.set_reply("silent", FakeWeChatReply::NoAnswer());
  const auto started = steady_clock::now();
  const auto result = exchange("silent");
  const auto took = steady_clock::now() - started;
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with(kTransportError)) << result.error();
  EXPECT_GE(took, milliseconds(9500));
  EXPECT_LT(took, milliseconds(12000));
}

TEST_F(CodeExchangeTest, ABodyOverTheLimitIsAReadFailure) {
  // Spaces before a JSON value are legal, so without the size limit this body would parse and give
  // the openid "o". The failure can therefore come only from its length.
  fake_.set_reply("huge",
                  FakeWeChatReply::Body(std::string(kMaxWxReplyBytes, ' ') + R"({"openid":"o"})"));
  const auto result = exchange("huge");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with(kReadError)) << result.error();
}

TEST_F(CodeExchangeTest, AnUnreachableEndpointIsATransportFailure) {
  // One address for each way to fail before any reply: a refused connection, a scheme other than
  // HTTP, a port above 65535, and text that is no URL.
  const std::string sites[] = {
      "http://127.0.0.1:" + std::to_string(closed_port()) + "/sns/jscode2session?",
      "ftp://127.0.0.1/sns/jscode2session?",
      "http://127.0.0.1:99999/sns/jscode2session?",
      "not an address?",
  };
  for (const auto& site : sites) {
    config::WeiXin.Site = site;
    const auto result = exchange("any-code");
    ASSERT_FALSE(result) << site;
    EXPECT_TRUE(result.error().starts_with(kTransportError)) << site << ": " << result.error();
  }
}

TEST_F(CodeExchangeTest, OverlappingExchangesAreAnsweredTogether) {
  constexpr std::size_t kExchanges = 4;
  fake_.set_reply("shared-code", FakeWeChatReply::OpenId("oid-shared"));
  // The fake answers none of these requests until all four have arrived. Exchanges that ran one
  // after another would never get there, and the first would run out of time.
  fake_.hold_until("shared-code", kExchanges);
  std::vector<std::future<std::expected<std::string, std::string>>> results;
  for (std::size_t i = 0; i < kExchanges; ++i) {
    results.push_back(
        std::async(std::launch::async, [] { return get_wx_login_open_id("shared-code"); }));
  }
  ASSERT_TRUE(fake_.wait_for_requests(kExchanges, std::chrono::seconds(5)));
  for (auto& result : results) {
    const auto openid = result.get();
    ASSERT_TRUE(openid) << openid.error();
    EXPECT_EQ(*openid, "oid-shared");
  }
}

struct RedactionCase {
  std::string text;
  std::string expected;
};

TEST_F(CodeExchangeTest, TakesTheSecretOutOfTexts) {
  const std::string secret(kAppSecret);
  // The third text holds just the first eight characters of the secret, so matching the whole
  // secret would miss it; the value after "secret=" is removed whatever it is.
  const RedactionCase cases[] = {
      {"Timeout was reached", "Timeout was reached"},
      {"GET http://h/p?appid=a&secret=" + secret + "&js_code=c: refused",
       "GET http://h/p?appid=a&secret=&js_code=c: refused"},
      {"cut short: ?appid=a&secret=0f1e2d3c", "cut short: ?appid=a&secret="},
      {"quoted \"http://h/?secret=" + secret + "\" and bare " + secret,
       "quoted \"http://h/?secret=\" and bare "},
  };
  for (const auto& c : cases) EXPECT_EQ(without_app_secret(c.text), c.expected) << c.text;

  // The secret is read from the configuration at each call, so the new one counts at once. Its
  // escaped form turns "+" into %2B, "/" into %2F and the space into %20; both forms go, and the
  // spaces around them stay, which gives the double spaces in "a  b  c".
  config::WeiXin.AppSecret = "s3cr+t/x y";
  EXPECT_EQ(without_app_secret("a s3cr%2Bt%2Fx%20y b s3cr+t/x y c"), "a  b  c");
}

TEST_F(CodeExchangeTest, LoginsInARowShareOneConnection) {
  constexpr int kLogins = 6;
  for (int i = 0; i < kLogins; ++i) {
    const std::string code = "row-" + std::to_string(i);
    fake_.set_reply(code, FakeWeChatReply::OpenId("oid-" + code));
    const auto result = exchange(code);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, "oid-" + code);
  }
  EXPECT_EQ(fake_.requests().size(), std::size_t{kLogins});
  // Six requests over one accepted connection: each exchange must leave its connection open for
  // the next to take up.
  EXPECT_EQ(fake_.connections_accepted(), 1u);
}

TEST_F(CodeExchangeTest, AFailedExchangeLeavesLaterOnesWorkingOnOneConnection) {
  set_wx_time_limits({.connect = milliseconds(500), .total = milliseconds(800)});
  fake_.set_reply("silent", FakeWeChatReply::NoAnswer());
  fake_.set_reply("cut", FakeWeChatReply::Truncated("oid-cut"));
  // One byte over the limit is enough to make the read fail.
  fake_.set_reply("huge", FakeWeChatReply::Body(std::string(kMaxWxReplyBytes + 1, ' ')));
  fake_.set_reply("fine", FakeWeChatReply::OpenId("oid-fine"));
  for (const std::string failing : {"silent", "cut", "huge"}) {
    SCOPED_TRACE(failing);
    ASSERT_FALSE(exchange(failing));
    // Counted after the failure, so a connection that the failed exchange opened itself is already
    // included and just the ones opened by the exchanges below add to it.
    const std::size_t connections = fake_.connections_accepted();
    for (int i = 0; i < 3; ++i) {
      const auto result = exchange("fine");
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, "oid-fine");
    }
    // The failed exchange's connection is not used again; the three after it share one.
    EXPECT_EQ(fake_.connections_accepted(), connections + 1);
  }
}

TEST_F(CodeExchangeTest, ALoginWhoseStartTimeHasPassedFailsWithoutAskingTheEndpoint) {
  fake_.set_reply("late", FakeWeChatReply::OpenId("oid-late"));
  // The second argument is the latest time at which the exchange may start. The current time has
  // passed by the time it is compared, so the login is refused although no other exchange is in
  // progress.
  const auto refused = get_wx_login_open_id("late", std::chrono::steady_clock::now());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "请求微信登录接口失败，err:no exchange could start within the time limit (0 in "
            "progress)");
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(CodeExchangeTest, ALoginPastTheLimitOfExchangesAtOnceFailsAsATransportFailure) {
  // Pins the value because the message expected below spells out 16.
  EXPECT_EQ(kMaxWxExchanges, 16u);
  // The held exchanges wait for one request more than they are, so they end only when the
  // test sends that request itself.
  fake_.set_reply("held", FakeWeChatReply::OpenId("oid-held"));
  fake_.hold_until("held", kMaxWxExchanges + 1);
  std::vector<std::future<std::expected<std::string, std::string>>> held;
  for (std::size_t i = 0; i < kMaxWxExchanges; ++i) {
    held.push_back(std::async(std::launch::async, [] { return get_wx_login_open_id("held"); }));
  }
  // Makes sure that all the places are taken before the extra login is tried; otherwise it might
  // find one free.
  ASSERT_TRUE(fake_.wait_for_requests(kMaxWxExchanges, std::chrono::seconds(30)));

  // Every held exchange has its handle and its limits: a short limit now is the new login's.
  set_wx_time_limits({.connect = milliseconds(500), .total = milliseconds(300)});
  fake_.set_reply("waiting", FakeWeChatReply::OpenId("oid-waiting"));
  const auto refused = exchange("waiting");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "请求微信登录接口失败，err:no exchange could start within the time limit (16 in "
            "progress)");
  // Still 16 requests: the refused login never reached the endpoint.
  EXPECT_EQ(fake_.requests().size(), kMaxWxExchanges);

  // Request 17 goes straight to the fake through a plain client, since an exchange could get no
  // place. It completes the number that the fake waits for and releases all the held replies.
  testing::HttpClient(fake_.port()).get("/sns/jscode2session?js_code=held");
  for (auto& result : held) {
    const auto openid = result.get();
    ASSERT_TRUE(openid) << openid.error();
    EXPECT_EQ(*openid, "oid-held");
  }
  // The login that was refused now succeeds, which shows that finished exchanges give their places
  // back.
  const auto later = exchange("waiting");
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(*later, "oid-waiting");
}

}  // namespace
}  // namespace vantro::server::wx
