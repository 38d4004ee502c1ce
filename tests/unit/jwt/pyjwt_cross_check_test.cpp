// Tokens checked against PyJWT, run with the system's own Python so that the module comes
// from the distribution. A missing interpreter or module fails these tests: they are the
// only check that the tokens agree with an implementation other than this one.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "middleware/jwt/jwt.hpp"

namespace vantro::middleware::jwt {
namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr std::string_view kKey = "cross_check_key_of_thirty_five_chrs";

struct RunResult {
  int status;
  std::string output;
};

std::string shell_quote(std::string_view arg) {
  std::string quoted = "'";
  for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

RunResult run_script(const std::vector<std::string>& args) {
  std::string command =
      std::string(kPython) + " " +
      shell_quote(std::string(VANTRO_SOURCE_DIR) + "/tests/unit/jwt/pyjwt_tokens.py");
  for (const auto& arg : args) command += " " + shell_quote(arg);
  command += " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  std::string output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = pclose(pipe);
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return {status, output};
}

class PyJwtCrossCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(kPython)) << kPython << " is missing (package python3)";
    const RunResult probe =
        run_script({"encode", std::string(kKey), "HS256", "probe", "1", "0", "0"});
    ASSERT_EQ(probe.status, 0) << "PyJWT does not run (package python3-jwt): " << probe.output;
    set_signing_key(std::string(kKey));
    set_now_seconds(nullptr);
  }
};

std::string python_token(std::string_view alg, std::string_view username, std::int32_t id,
                         std::int64_t exp, std::int64_t iat, std::string_view key = kKey) {
  const RunResult made =
      run_script({"encode", std::string(key), std::string(alg), std::string(username),
                  std::to_string(id), std::to_string(exp), std::to_string(iat)});
  EXPECT_EQ(made.status, 0) << made.output;
  return made.output;
}

TEST_F(PyJwtCrossCheck, PyJwtVerifiesNewTokens) {
  for (std::string_view name : {"abc", "微信用户Ab3", "<b>&'\"\\"}) {
    const std::string token = CreateToken(42, name).value();
    const RunResult checked = run_script({"decode", std::string(kKey), "HS256", token});
    ASSERT_EQ(checked.status, 0) << checked.output;
    const boost::json::object result = boost::json::parse(checked.output).as_object();
    EXPECT_EQ(boost::json::serialize(result.at("header")), R"({"alg":"HS256","typ":"JWT"})");
    const boost::json::object& payload = result.at("payload").as_object();
    std::vector<std::string> keys;
    for (const auto& member : payload) keys.emplace_back(member.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"username", "id", "exp", "iat"}));
    EXPECT_EQ(payload.at("username").as_string(), name);
    EXPECT_EQ(payload.at("id").as_int64(), 42);
  }
}

TEST_F(PyJwtCrossCheck, PyJwtRefusesNewTokensUnderAnotherKey) {
  const std::string token = CreateToken(42, "abc").value();
  EXPECT_NE(run_script({"decode", "another_key", "HS256", token}).status, 0);
}

struct PyTokenCase {
  std::string alg;
  std::string key;
  std::int64_t exp_offset, iat_offset;
  bool accepted;
};

TEST_F(PyJwtCrossCheck, TokensMadeByPyJwt) {
  const PyTokenCase cases[] = {
      {"HS256", std::string(kKey), 3600, 0, true},
      {"HS384", std::string(kKey), 3600, -60, true},
      {"HS512", std::string(kKey), 86400, 0, true},
      {"none", "", 3600, 0, false},
      {"HS256", "another_key", 3600, 0, false},
      {"HS256", std::string(kKey), -60, -3600, false},  // expired
      {"HS256", std::string(kKey), 3600, 600, false},   // issued in the future
  };
  const std::int64_t now = now_seconds();
  for (const auto& c : cases) {
    const std::string token =
        python_token(c.alg, "py user", 9, now + c.exp_offset, now + c.iat_offset, c.key);
    const auto claims = AuthenticateToken(token);
    ASSERT_EQ(claims.has_value(), c.accepted) << c.alg << " " << token;
    if (!c.accepted) continue;
    EXPECT_EQ(claims->Username, "py user");
    EXPECT_EQ(claims->ID, 9);
    EXPECT_EQ(claims->RegisteredClaims.ExpiresAt, now + c.exp_offset);
  }
}

}  // namespace
}  // namespace vantro::middleware::jwt
