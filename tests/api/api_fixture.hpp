// What the end-to-end tests of the API share: a database, a fake of the platform's endpoints and
// the real server for a whole test suite, logged-in callers, the reply envelope, and the
// server's log lines.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/time.hpp"
#include "middleware/jwt/jwt.hpp"
#include "support/fake_wechat.hpp"
#include "support/http_client.hpp"
#include "support/server_process.hpp"
#include "support/test_database.hpp"

namespace vantro::testing {

inline constexpr std::string_view kApiTokenKey = "api-test-token-key";
// What ServerProcess gives the server as the mini-program's AppSecret.
inline constexpr std::string_view kAppSecret = "test-app-secret-0123456789abcdef";
// The text of the error that the refusing triggers below raise.
inline constexpr std::string_view kRefusal = "Error 1644 (45000): refused by the test";

// A reply's envelope; the test fails when the reply is not an HTTP 200 JSON envelope.
struct Envelope {
  std::int64_t status = 0;
  std::string message;
  boost::json::value data;
};

inline Envelope envelope_of(const HttpResponse& response) {
  EXPECT_EQ(response.status, 200u) << response.body;
  EXPECT_EQ(response.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_TRUE(response.body.starts_with(R"({"status":)")) << response.body;
  const boost::json::value body = response.json();
  if (!body.is_object() || body.as_object().size() != 3) {
    ADD_FAILURE() << "not an envelope: " << response.body;
    return {};
  }
  const boost::json::object& object = body.as_object();
  Envelope envelope;
  envelope.status = object.at("status").to_number<std::int64_t>();
  envelope.message = object.at("message").as_string();
  envelope.data = object.at("data");
  return envelope;
}

// A failure answer: the status and message, and no data.
inline void expect_failure(const HttpResponse& response, std::int64_t status,
                           std::string_view message) {
  const Envelope envelope = envelope_of(response);
  EXPECT_EQ(envelope.status, status) << response.body;
  EXPECT_EQ(envelope.message, message) << response.body;
  EXPECT_TRUE(envelope.data.is_null()) << response.body;
}

// The data of a success answer (status 200, empty message).
inline boost::json::value success_data(const HttpResponse& response) {
  Envelope envelope = envelope_of(response);
  EXPECT_EQ(envelope.status, 200) << response.body;
  EXPECT_EQ(envelope.message, "") << response.body;
  return std::move(envelope.data);
}

inline std::string text_of(const boost::json::value& value, std::string_view key) {
  return std::string(value.at(key).as_string());
}

inline std::int64_t number_of(const boost::json::value& value, std::string_view key) {
  return value.at(key).to_number<std::int64_t>();
}

// The messages of the "[SERVER]" lines at `level` in a piece of the log, in order. Server
// lines end in CR LF, request-log lines in LF alone.
inline std::vector<std::string> server_messages(std::string_view log, std::string_view level) {
  const std::string head = "] [" + std::string(level) + "] ";
  std::vector<std::string> messages;
  for (std::size_t start = 0; start < log.size();) {
    std::size_t end = log.find('\n', start);
    if (end == std::string_view::npos) end = log.size();
    std::string_view line = log.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // "[SERVER] [YYYY-MM-DD HH:MM:SS] [level] message"
    if (line.starts_with("[SERVER] [") && line.substr(29).starts_with(head)) {
      messages.emplace_back(line.substr(29 + head.size()));
    }
    start = end + 1;
  }
  return messages;
}

// The current local time as the shared time text.
inline std::string local_now_text() {
  return format_local_datetime(now());
}

// Runs SQL now and its undoing when the scope ends, so a test that breaks the database for a
// moment leaves it whole for the next one.
class ScopedSql {
 public:
  ScopedSql(const TestDatabase& database, std::string_view apply, std::string undo)
      : database_(database), undo_(std::move(undo)) {
    database_.admin(apply);
  }
  ~ScopedSql() {
    try {
      database_.admin(undo_);
    } catch (const std::exception& failure) {
      ADD_FAILURE() << "could not undo: " << failure.what();
    }
  }
  ScopedSql(const ScopedSql&) = delete;
  ScopedSql& operator=(const ScopedSql&) = delete;

 private:
  const TestDatabase& database_;
  std::string undo_;
};

// Every `statement` ("INSERT", "UPDATE") on `table` fails with kRefusal while it lives.
inline ScopedSql refuse(const TestDatabase& database, std::string_view statement,
                        std::string_view table) {
  const std::string trigger = "refuse_" + std::string(table) + "_" + std::string(statement);
  return ScopedSql(database,
                   "CREATE TRIGGER `" + trigger + "` BEFORE " + std::string(statement) + " ON `" +
                       std::string(table) +
                       "` FOR EACH ROW SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = "
                       "'refused by the test'",
                   "DROP TRIGGER IF EXISTS `" + trigger + "`");
}

// `table` is missing while it lives.
inline ScopedSql hide_table(const TestDatabase& database, std::string_view table) {
  const std::string name(table);
  return ScopedSql(database, "RENAME TABLE `" + name + "` TO `" + name + "_hidden`",
                   "RENAME TABLE `" + name + "_hidden` TO `" + name + "`");
}

// The error text of a statement on a missing table.
inline std::string missing_table_error(const TestDatabase& database, std::string_view table) {
  return "Error 1146 (42S02): Table '" + database.name() + "." + std::string(table) +
         "' doesn't exist";
}

inline Headers authorization(const std::string& token) {
  return {{"Authorization", token}};
}

// A token that the server accepts for user `id`, made without a login (ApiTest sets the
// server's key as the signing key).
inline std::string token_for(std::int32_t id, std::string_view username = "tester") {
  auto token = middleware::jwt::CreateToken(id, username);
  if (!token) throw std::runtime_error("CreateToken failed: " + token.error());
  return *token;
}

// A caller after a successful login.
struct LoggedIn {
  std::string token;
  std::int32_t user_id = 0;
  boost::json::value user_info;
};

// The database, the fake platform and the server of one test suite.
struct ApiWorld {
  TestDatabase database;
  FakeWeChat wechat;
  ServerProcess server;

  explicit ApiWorld(ServerSettings settings)
      : server([&] {
          settings.dsn = database.dsn();
          settings.jwt_key = kApiTokenKey;
          settings.weixin_site = wechat.site();
          // Nothing a test server sends reaches the real platform, whatever its settings.
          settings.environment.emplace("VANTRO_WEIXIN_API_SITE", wechat.api_site());
          return settings;
        }()) {}

  HttpClient client() const { return HttpClient(server.port()); }

  // The log's length now: what is written later is log_since(mark).
  std::size_t log_mark() const { return server.log().size(); }
  std::string log_since(std::size_t mark) const { return server.log().substr(mark); }

  // Logs in with `code`, for which the fake answers `openid`; fails the test unless it works.
  LoggedIn login(const std::string& code, const std::string& openid) {
    wechat.set_reply(code, FakeWeChatReply::OpenId(openid));
    HttpClient http = client();
    const boost::json::value data = success_data(http.post(
        "/api/users/wx/login", boost::json::serialize(boost::json::object{{"code", code}})));
    if (!data.is_object()) {
      ADD_FAILURE() << "the login failed";
      return {};
    }
    LoggedIn caller;
    caller.token = text_of(data, "token");
    caller.user_info = data.at("user_info");
    caller.user_id = static_cast<std::int32_t>(number_of(caller.user_info, "user_id"));
    return caller;
  }
};

// A test suite with one world for all its tests. A suite that needs other server settings
// hides SetUpTestSuite with one that calls start_world with them.
class ApiTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { start_world({}); }
  static void TearDownTestSuite() { world_.reset(); }

 protected:
  static void start_world(ServerSettings settings) {
    middleware::jwt::set_signing_key(std::string(kApiTokenKey));
    try {
      world_ = std::make_unique<ApiWorld>(std::move(settings));
    } catch (const std::exception& failure) {
      start_failure_ = failure.what();
    }
  }

  void SetUp() override { ASSERT_NE(world_, nullptr) << start_failure_; }

  static bool has_world() { return world_ != nullptr; }
  static ApiWorld& world() { return *world_; }
  static const TestDatabase& database() { return world_->database; }
  static HttpClient client() { return world_->client(); }

 private:
  static inline std::unique_ptr<ApiWorld> world_;
  static inline std::string start_failure_;
};

}  // namespace vantro::testing
