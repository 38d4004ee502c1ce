/*
 * Checks how GetUserId finds the caller of a request and what it logs on the way. Claims stored in
 * the request context come first, then the configured default id if it is switched on, and
 * otherwise there is no caller. The configuration and the logger are global to the process, so the
 * tests share one log file and put the default-id switch back after each test.
 */
#include "server/help/get_user_id.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "logger/log.hpp"
#include "middleware/auth.hpp"
#include "middleware/jwt/claims.hpp"
#include "support/test_database.hpp"

namespace vantro::server::help {
namespace {

using middleware::jwt::Claims;
using ::testing::EndsWith;
using ::testing::StartsWith;

// The server log of this test program: one file for the whole process, opened once.
const std::string& log_file() {
  // The initialiser of a function-local static runs once, on the first call, so later calls return
  // the path without opening the log again.
  static const std::string path = [] {
    std::string file = (std::filesystem::temp_directory_path() /
                        ("vantro-get-user-id-" + vantro::testing::random_suffix() + ".log"))
                           .string();
    // Path and level have to be set before Init_log is called; the random suffix keeps runs of the
    // program out of each other's file.
    config::LogFile = file;
    config::LogLevel = 6;
    logger::Init_log();
    return file;
  }();
  return path;
}

std::string read_log() {
  // Binary mode keeps the "\r\n" line ends as written, since the trace test compares them.
  std::ifstream in(log_file(), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

http::Context request_context(std::string method, std::string path) {
  http::Request request;
  request.method_string(method);
  // The target is set from `path` before the return statement moves it away.
  request.target(path);
  return http::Context(std::move(request), http::Peer{}, std::move(path), "");
}

Claims claims_of(std::int32_t id, std::string username) {
  Claims claims;
  claims.ID = id;
  claims.Username = std::move(username);
  // Fixed times, because the trace test expects these very numbers in the logged claims.
  claims.RegisteredClaims.ExpiresAt = 1714540029;
  claims.RegisteredClaims.IssuedAt = 1714453629;
  return claims;
}

class GetUserIdTest : public ::testing::Test {
 protected:
  // Makes the logger ready before the first look-up of the suite.
  static void SetUpTestSuite() { log_file(); }
  static void TearDownTestSuite() { std::filesystem::remove(log_file()); }
  // The switch is global and would otherwise leak into the next test, also when an assertion ends
  // a test early.
  void TearDown() override { config::UseDefaultUserId = false; }
};

TEST_F(GetUserIdTest, CallerFromTheStoredClaims) {
  struct Case {
    std::string name;
    std::optional<Claims> stored;
    bool use_default_user_id;
    std::optional<std::int32_t> expected;
  };
  // The presence of claims decides, not their id: user 0 is answered as 0 even with the default
  // on, and 7 appears only when nothing is stored.
  const std::vector<Case> cases = {
      {"claims", claims_of(42, "abc"), false, 42},
      {"claims win over the default id", claims_of(42, "abc"), true, 42},
      {"claims of user 0 still name a caller", claims_of(0, ""), true, 0},
      {"nothing stored", std::nullopt, false, std::nullopt},
      {"nothing stored, default id on", std::nullopt, true, 7},
  };
  for (const Case& c : cases) {
    config::UseDefaultUserId = c.use_default_user_id;
    http::Context context = request_context("GET", "/api/roles/");
    if (c.stored) context.set(std::string(middleware::kClaimsKey), *c.stored);
    EXPECT_EQ(GetUserId(context), c.expected) << c.name;
  }
}

TEST_F(GetUserIdTest, DefaultUserIdIsSeven) {
  config::UseDefaultUserId = true;
  // Guards the literal 7 that the case table relies on.
  ASSERT_EQ(config::DefaultUserId, 7);
  EXPECT_EQ(GetUserId(request_context("POST", "/api/users/wx/login")), 7);
}

// One trace line per look-up, with the path, the method and the stored value in source form.
TEST_F(GetUserIdTest, TraceLineNamesTheRequestAndTheStoredValue) {
  http::Context without = request_context("POST", "/api/users/wx/login");
  http::Context with = request_context("DELETE", "/api/files/a b");
  // The quote in the name shows that the logged value is escaped like a source literal.
  with.set(std::string(middleware::kClaimsKey), claims_of(7, "a\"b"));
  GetUserId(without);
  GetUserId(with);

  std::vector<std::string> lines;
  std::string text = read_log();
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    // The slice includes the newline, so the line end can be compared too.
    const std::string line = text.substr(start, end + 1 - start);
    if (line.find("GetUserInfo") != std::string::npos) lines.push_back(line);
  }
  // Other tests log look-ups to the same file, so there may be more lines; the last two belong to
  // the two calls above, in call order.
  ASSERT_GE(lines.size(), 2u);
  const std::string& first = lines[lines.size() - 2];
  const std::string& second = lines.back();
  // Only the start and the end are compared, which leaves the text in the second pair of brackets
  // open.
  EXPECT_THAT(first, StartsWith("[SERVER] ["));
  EXPECT_THAT(first,
              EndsWith("] [trace] GetUserInfo, path:/api/users/wx/login,method:POST,user v:<nil>"
                       "\r\n"));
  EXPECT_THAT(second,
              EndsWith("] [trace] GetUserInfo, path:/api/files/a b,method:DELETE,user "
                       "v:Claims{Username:\"a\\\"b\", ID:7, RegisteredClaims:RegisteredClaims{"
                       "Audience:\"\", ExpiresAt:1714540029, ID:\"\", IssuedAt:1714453629, "
                       "Issuer:\"\", NotBefore:0, Subject:\"\"}}\r\n"));
}

}  // namespace
}  // namespace vantro::server::help
