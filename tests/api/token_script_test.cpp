// scripts/token: its token is the one a login issues, the real server's gate lets it pass
// under the key it was signed with, it makes the caller's user row, and without a key it
// prints nothing.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "api/api_fixture.hpp"
#include "middleware/jwt/base64url.hpp"

// Runs scripts/token as a child process and holds its output against the server's own token code
// and a running server. A test puts secret files into a temporary var folder, run() starts the
// script with a filtered environment, and token_of() takes the token from the Outcome. The key
// reaches the script through either the jwt_key file or VANTRO_JWT_KEY. The signing key and clock
// of the jwt code are shared by the whole test process, so the test that changes them also resets
// them.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace jwt = vantro::middleware::jwt;
using ::testing::HasSubstr;
using ::testing::Not;
using vantro::testing::random_suffix;

// Quotes, a backslash, HTML specials and SQL that must stay text.
const std::string kAwkwardName = R"(it's "me" <&> \ 名字'); DROP TABLE user; --)";

struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Upper-case digits, as SQL's HEX() writes them, so that "it" gives "6974".
std::string hex_of(std::string_view bytes) {
  static constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::string hex;
  // The bytes are taken as unsigned because the UTF-8 name has bytes above 0x7F; as negative
  // values they would index outside kDigits.
  for (const unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 0xF];
  }
  return hex;
}

// read_fixed_now is a plain function with no state of its own, so the time it reports is kept here
// and must be set before the function is installed.
std::int64_t fixed_now = 0;
std::int64_t read_fixed_now() {
  return fixed_now;
}

class TokenScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vantro-token-" + random_suffix());
    fs::create_directories(var_dir());
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path var_dir() const { return root_ / "var"; }

  // A secret file as ./run writes it: the text and a newline.
  void write_secret(const std::string& name, const std::string& text) const {
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // script starts.
    std::ofstream(var_dir() / name) << text << '\n';
  }

  // The settings that point the script at `database` and at var_dir().
  std::map<std::string, std::string> settings_for(const vantro::testing::TestDatabase& database) {
    // The database password is not among these settings; a test that needs the database writes it
    // to the db_password file.
    return {{"VANTRO_RUN_VAR_DIR", var_dir().string()},
            {"VANTRO_RUN_MARIADB_PORT", std::to_string(vantro::testing::mariadb_port())},
            {"VANTRO_RUN_DATABASE", database.name()},
            {"VANTRO_RUN_DATABASE_USER", database.user()}};
  }

  // Runs scripts/token with `args`, the parent's environment without its VANTRO_ settings,
  // and `settings`.
  Outcome run(const std::vector<std::string>& args,
              const std::map<std::string, std::string>& settings) const {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      // A VANTRO_ setting in the developer's shell, such as a key, would change what the script
      // does. The rest, PATH included, is passed on.
      if (!std::string_view(*e).starts_with("VANTRO_")) env.emplace_back(*e);
    }
    for (const auto& [name, value] : settings) env.push_back(name + "=" + value);
    const std::string script = VANTRO_SOURCE_DIR "/scripts/token";
    std::vector<std::string> argv_text{script};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    const fs::path out = root_ / "stdout";
    const fs::path err = root_ / "stderr";

    const pid_t pid = ::fork();
    if (pid == 0) {
      std::vector<char*> argv;
      for (std::string& arg : argv_text) argv.push_back(arg.data());
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (std::string& entry : env) envp.push_back(entry.data());
      envp.push_back(nullptr);
      const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // Status 127 marks a child that could not be set up or started; token_of() and the server
      // comparison then fail on it.
      if (out_fd < 0 || err_fd < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) {
        ::_exit(127);
      }
      ::execve(script.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    Outcome outcome;
    // A script ended by a signal leaves exit_code at -1.
    if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
    outcome.out = read_file(out);
    outcome.err = read_file(err);
    return outcome;
  }

  // The token of a run that succeeded: its one line of standard output.
  static std::string token_of(const Outcome& outcome) {
    // A function that returns a value cannot use ASSERT, so a failed check is recorded and the
    // text is still returned.
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_TRUE(outcome.out.ends_with('\n')) << outcome.out;
    std::string token = outcome.out.substr(0, outcome.out.find('\n'));
    // Shows that the token is the whole output: "abc\nx\n" would give "abc", and "abc\n" is not
    // equal to that output.
    EXPECT_EQ(token + "\n", outcome.out);
    return token;
  }

 private:
  fs::path root_;
};

TEST_F(TokenScriptTest, TokenIsTheOneALoginIssuesAtTheSameSecond) {
  // A random key cannot turn up in the output by chance, so finding it there means that it was
  // printed.
  const std::string key = "throwaway-" + random_suffix();
  // The key from the environment wins over the file; the database is not running.
  write_secret("jwt_key", "not-the-key");
  const Outcome outcome =
      run({"4242", kAwkwardName},
          {{"VANTRO_RUN_VAR_DIR", var_dir().string()},
           {"VANTRO_JWT_KEY", key},
           {"VANTRO_RUN_MARIADB_PORT", std::to_string(vantro::testing::ServerProcess::free_port())}});
  const std::string token = token_of(outcome);
  EXPECT_THAT(outcome.err, HasSubstr("no user row was made"));
  EXPECT_THAT(outcome.out + outcome.err, Not(HasSubstr(key)));

  // The payload lies between the two dots: in "aa.bbb.cc" they are at 2 and 6, and substr(3, 3)
  // gives "bbb". With no dot at all, first + 1 wraps round to 0, the second search fails too, and
  // the assertion stops the test.
  const std::size_t first = token.find('.');
  const std::size_t second = token.find('.', first + 1);
  ASSERT_NE(second, std::string::npos) << token;
  const auto payload = jwt::base64url_decode(token.substr(first + 1, second - first - 1));
  ASSERT_TRUE(payload.has_value()) << token;
  const auto claims = jwt::claims_from_json(*payload);
  ASSERT_TRUE(claims.has_value()) << *payload;
  EXPECT_EQ(claims->ID, 4242);
  EXPECT_EQ(claims->Username, kAwkwardName);
  EXPECT_EQ(claims->RegisteredClaims.ExpiresAt - claims->RegisteredClaims.IssuedAt,
            jwt::kTokenLifetimeSeconds);
  // The clock is read after the script has ended, so the issue time may not be later; up to 60
  // seconds earlier is accepted.
  const std::int64_t now = vantro::unix_seconds(vantro::now());
  EXPECT_LE(claims->RegisteredClaims.IssuedAt, now);
  EXPECT_GE(claims->RegisteredClaims.IssuedAt, now - 60);

  // The issue and expiry times are part of the signed text, so the tokens can match byte for byte
  // only when CreateToken sees the script's own second.
  fixed_now = claims->RegisteredClaims.IssuedAt;
  jwt::set_now_seconds(read_fixed_now);
  jwt::set_signing_key(key);
  const auto issued = jwt::CreateToken(4242, kAwkwardName);
  // Both are reset before the assertion, because ASSERT_TRUE leaves the test when it fails and
  // would skip them.
  jwt::set_now_seconds(nullptr);
  jwt::set_signing_key("");
  ASSERT_TRUE(issued.has_value());
  EXPECT_EQ(token, *issued);
}

TEST_F(TokenScriptTest, ServerTakesTheTokenAndTheProfileRoutesFindTheUser) {
  const vantro::testing::TestDatabase database;
  const std::string key = "throwaway-" + random_suffix();
  // The script reads from this file the same key that the server gets through its settings; with
  // different keys the gate would not accept the token.
  write_secret("jwt_key", key);
  write_secret("db_password", database.password());
  vantro::testing::ServerSettings settings;
  settings.dsn = database.dsn();
  settings.jwt_key = key;
  vantro::testing::ServerProcess server(settings);

  const Outcome made = run({"4242", kAwkwardName}, settings_for(database));
  const std::string token = token_of(made);
  EXPECT_THAT(made.err, HasSubstr("made user row 4242"));
  EXPECT_THAT(made.out + made.err, Not(HasSubstr(key)));
  // Comparing in hex keeps the quotes, backslash and non-ASCII bytes of the name clear of the
  // client's output formatting. A match shows that the SQL inside the name was stored as text.
  EXPECT_EQ(database.admin("SELECT HEX(username), tags, persona FROM user WHERE id = 4242"),
            hex_of(kAwkwardName) + "\t{}\t{}\n");

  vantro::testing::HttpClient http(server.port());
  const boost::json::value data = vantro::testing::success_data(
      http.put("/api/users/username", R"({"username":"renamed"})",
               vantro::testing::authorization(token)));
  ASSERT_TRUE(data.is_object()) << boost::json::serialize(data);
  // The request body carries just the new name, so the id in the answer must come from the token.
  EXPECT_EQ(vantro::testing::number_of(data.at("user_info"), "user_id"), 4242);
  EXPECT_EQ(vantro::testing::text_of(data.at("user_info"), "username"), "renamed");

  // A second token for the same user leaves the row as it is.
  const Outcome again = run({"4242"}, settings_for(database));
  const std::string second = token_of(again);
  // This rules out both the "made" and the "no user row" notices.
  EXPECT_THAT(again.err, Not(HasSubstr("user row")));
  EXPECT_EQ(http.get("/api/drafts/", vantro::testing::authorization(second)).status, 200u);
  // Grouping gives one line per distinct name, so this single line proves that the table holds one
  // row, still with the name set through the server.
  EXPECT_EQ(database.admin("SELECT COUNT(*), username FROM user GROUP BY username"),
            "1\trenamed\n");
}

TEST_F(TokenScriptTest, NoKeyIsRefusedWithNothingOnStandardOutput) {
  // The var folder is empty and run() drops any inherited key, so the script has nowhere to take
  // one from.
  const Outcome outcome = run({"7"}, {{"VANTRO_RUN_VAR_DIR", var_dir().string()}});
  EXPECT_NE(outcome.exit_code, 0);
  EXPECT_EQ(outcome.out, "");
  EXPECT_THAT(outcome.err, HasSubstr("no token key"));
}

TEST_F(TokenScriptTest, AUserIdThatIsNotAWholeNumberIsRefused) {
  // With a key in place, the refusal is not due to a missing one.
  write_secret("jwt_key", "throwaway");
  // Each id is one argument, spaces included. Zero and negative numbers are refused as well, and
  // 2147483648 is one more than a signed 32-bit integer can hold.
  for (const char* id : {"1 OR 1=1", "0", "-3", "2147483648", "12abc"}) {
    const Outcome outcome = run({id}, {{"VANTRO_RUN_VAR_DIR", var_dir().string()}});
    EXPECT_NE(outcome.exit_code, 0) << id;
    EXPECT_EQ(outcome.out, "") << id;
  }
}

}  // namespace
