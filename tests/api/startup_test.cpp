// Start-up failures of the real server binary, each in a working folder of its own with a
// controlled environment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/time.hpp"
#include "support/test_database.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the real server binary under settings that keep it from starting, then checks its exit
// status, both output streams and its log. SetUp() makes a fresh folder tree and picks a closed
// port, and run() forks the server into the working folder and collects an Outcome. The captured
// streams lie beside that folder, so files_in_work_dir() shows just what the server or the test
// put there. Log text is read after run() has returned, split by log_lines() and checked field by
// field by expect_error_line().
struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// A file that cannot be opened reads as empty text, so a log that was never made gives "". Binary
// mode keeps each CR LF as written, which log_lines() depends on.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vantro-startup-" + vantro::testing::random_suffix());
    fs::create_directories(work_dir());
    fs::create_directories(root_ / "output");
    // Looked up once per test, so the DSN given to the server and the address in the expected
    // messages name the same port. The newline that ends the command's output would otherwise land
    // inside the DSN.
    closed_port_ = trimmed(vantro::testing::run_command(VANTRO_SOURCE_DIR "/scripts/free-port"));
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path work_dir() const { return root_ / "work"; }
  // A server address where nothing listens.
  std::string closed_address() const { return "127.0.0.1:" + closed_port_; }
  // The password is a marker: tests search the log and standard error for it to show that it is
  // not printed.
  std::string unreachable_dsn() const {
    return "vantro:S3cretPw@tcp(" + closed_address() +
           ")/vantro?charset=utf8mb4&parseTime=true&loc=Local";
  }

  // Runs the server in the working folder with only `env` (and the time zone) set.
  Outcome run(std::vector<std::string> env) const {
    env.push_back("TZ=Asia/Shanghai");
    // The pointers refer to the strings inside env, so env must not grow or change from here until
    // execve has used them.
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const fs::path out = root_ / "output" / "stdout";
    const fs::path err = root_ / "output" / "stderr";

    const pid_t pid = ::fork();
    // The child leaves through _exit when a step fails, so it does not run the test program's exit
    // handlers or flush its copied buffers. Status 127 differs from the 1 and 255 the tests
    // expect, so a failed launch cannot pass as a failed start-up. The binary's path is used after
    // chdir, so a relative one would be resolved from the working folder.
    if (pid == 0) {
      const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out_fd < 0 || err_fd < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0 ||
          ::chdir(work_dir().c_str()) != 0) {
        ::_exit(127);
      }
      char* argv[] = {const_cast<char*>(VANTRO_SERVER_BINARY), nullptr};
      ::execve(VANTRO_SERVER_BINARY, argv, envp.data());
      ::_exit(127);
    }
    Outcome outcome;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // With WNOHANG, 0 means the child is still running. After 60 seconds it is killed and then
    // reaped by a blocking wait, so a hanging server fails the test instead of stalling it.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "the server did not end";
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    // A child ended by a signal, such as the SIGKILL above, keeps exit_code at -1, which no real
    // status (0 to 255) equals.
    if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
    outcome.out = read_file(out);
    outcome.err = read_file(err);
    return outcome;
  }

  std::vector<std::string> files_in_work_dir() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(work_dir())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  std::string log() const { return read_file(work_dir() / "server.log"); }

 private:
  fs::path root_;
  std::string closed_port_;
};

// Lines of the log, each without its CR LF; fails when a line does not end in CR LF.
std::vector<std::string> log_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "a line without CR LF: " << text.substr(start);
      break;
    }
    lines.push_back(text.substr(start, end - start));
    // Skips the two characters of CR LF. For "a\r\nb\r\n" the ends are found at 1 and 4, start
    // moves to 3 and then 6, and the loop stops at the size, 6.
    start = end + 2;
  }
  return lines;
}

// "<tag> [YYYY-MM-DD HH:MM:SS] [error] <message>"
void expect_error_line(const std::string& line, std::string_view tag, std::string_view message) {
  // The offsets need a tag of 8 characters: tag and " [" fill 0 to 9, the time 10 to 28, "]
  // [error] " 29 to 38, and the message starts at 39. The length check comes first because substr
  // throws when its start is past the end.
  ASSERT_GT(line.size(), 39u) << line;
  EXPECT_EQ(line.substr(0, 10), std::string(tag) + " [") << line;
  EXPECT_TRUE(vantro::parse_local_datetime(line.substr(10, 19))) << line;
  EXPECT_EQ(line.substr(29, 10), "] [error] ") << line;
  EXPECT_EQ(line.substr(39), message) << line;
}

TEST_F(StartupTest, UnopenableLogFileEndsWithStatus255AndOneTextOnStandardOutput) {
  const Outcome outcome = run({"VANTRO_LOG_FILE=./missing/server.log", "VANTRO_JWT_KEY=key",
                               "VANTRO_MYSQL_DSN=" + unreachable_dsn()});
  EXPECT_EQ(outcome.exit_code, 255);
  EXPECT_EQ(outcome.out,
            "日志文件打开失败，err:open ./missing/server.log: No such file or directory");
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(files_in_work_dir().empty());
}

TEST_F(StartupTest, UnreachableDatabaseIsLoggedWithoutThePassword) {
  // An existing log must be added to, not emptied: this line has to come back as lines[0].
  std::ofstream(work_dir() / "server.log", std::ios::binary) << "earlier run\r\n";
  const Outcome outcome = run({"VANTRO_JWT_KEY=key", "VANTRO_MYSQL_DSN=" + unreachable_dsn()});
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");

  const std::string text = log();
  EXPECT_EQ(text.find("S3cretPw"), std::string::npos) << text;
  const auto lines = log_lines(text);
  ASSERT_EQ(lines.size(), 3u) << text;
  EXPECT_EQ(lines[0], "earlier run");

  const std::string_view client_error =
      "Error 2002 (HY000): Can't connect to server on '127.0.0.1'";
  const std::string sql_prefix = "failed to initialize database, got error ";
  ASSERT_TRUE(lines[1].starts_with("[SQL   ] [")) << lines[1];
  // The line holds "[error] " twice, first in its header and again after the source location.
  // Searching for it together with the message's start finds the second one.
  const std::size_t notice = lines[1].find("[error] " + sql_prefix);
  ASSERT_NE(notice, std::string::npos) << lines[1];
  // The notice names where it was issued: "<source file>:<line>[error] ...".
  const std::string location = lines[1].substr(39, notice - 39);
  EXPECT_TRUE(location.find("src/dao/service.cpp:") != std::string::npos) << lines[1];
  // The 8 is the length of "[error] ". Only the beginning of the reason is fixed here; whatever
  // follows must reappear unchanged in the server's own line below.
  const std::string reason = lines[1].substr(notice + 8 + sql_prefix.size());
  EXPECT_TRUE(reason.starts_with(client_error)) << lines[1];
  expect_error_line(lines[1], "[SQL   ]", location + "[error] " + sql_prefix + reason);

  // The DSN is the one that was set, with ":S3cretPw" taken out.
  expect_error_line(lines[2], "[SERVER]",
                    "服务初始化失败，错误信息:open mysql failed, dsn:vantro@tcp(" +
                        closed_address() +
                        ")/vantro?charset=utf8mb4&parseTime=true&loc=Local, err:" + reason);
}

TEST_F(StartupTest, MalformedSettingEndsBeforeTheLogIsOpened) {
  const std::pair<std::string, std::string_view> cases[] = {
      {"VANTRO_TLS_ENABLE=yes",
       "invalid value of VANTRO_TLS_ENABLE: expected true, false, 1 or 0\n"},
      {"VANTRO_LOG_LEVEL=debug",
       "invalid value of VANTRO_LOG_LEVEL: expected a whole number in range\n"},
  };
  for (const auto& [setting, message] : cases) {
    const Outcome outcome = run({setting, "VANTRO_JWT_KEY=key"});
    EXPECT_EQ(outcome.exit_code, 1) << setting;
    EXPECT_EQ(outcome.err, message) << setting;
    EXPECT_EQ(outcome.out, "") << setting;
    EXPECT_TRUE(files_in_work_dir().empty()) << setting;
  }

  // The detail after the setting's name is left open, but it must not quote the password back.
  const Outcome outcome = run({"VANTRO_MYSQL_DSN=vantro:S3cretPw/vantro", "VANTRO_JWT_KEY=key"});
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_TRUE(outcome.err.starts_with("invalid value of VANTRO_MYSQL_DSN: ")) << outcome.err;
  EXPECT_EQ(outcome.err.find("S3cretPw"), std::string::npos) << outcome.err;
}

TEST_F(StartupTest, TokenGateWithoutAKeyIsAStartUpFailure) {
  // A key that is not set and one set to nothing must fail alike.
  for (const std::vector<std::string>& key :
       {std::vector<std::string>{}, std::vector<std::string>{"VANTRO_JWT_KEY="}}) {
    // The server adds to a log it finds, so without this the second run would leave two lines and
    // break the count.
    fs::remove(work_dir() / "server.log");
    std::vector<std::string> env = key;
    // The database cannot be reached either, yet the single line names the key, so the key is
    // checked before any connection is logged as failed.
    env.push_back("VANTRO_MYSQL_DSN=" + unreachable_dsn());
    const Outcome outcome = run(env);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "");
    const auto lines = log_lines(log());
    ASSERT_EQ(lines.size(), 1u) << log();
    expect_error_line(lines[0], "[SERVER]",
                      "服务初始化失败，错误信息:the token gate is on but the token key is empty: "
                      "set VANTRO_JWT_KEY");
  }
}

TEST_F(StartupTest, ContentCheckWithoutTheMiniProgramsCredentialsIsAStartUpFailure) {
  const std::vector<std::string> cases[] = {
      {},
      {"VANTRO_WEIXIN_APP_ID=wx0123456789abcdef"},
      {"VANTRO_WEIXIN_APP_SECRET=S3cretAppSecret"},
      {"VANTRO_WEIXIN_APP_ID=", "VANTRO_WEIXIN_APP_SECRET=S3cretAppSecret"},
  };
  for (const std::vector<std::string>& credentials : cases) {
    // The trace names the first setting of the case; the empty case has no element 0 to read.
    SCOPED_TRACE(credentials.empty() ? "none" : credentials[0]);
    fs::remove(work_dir() / "server.log");
    std::vector<std::string> env = credentials;
    // With a token key given, the missing credentials are what stops the start, not the token
    // gate.
    env.insert(env.end(), {"VANTRO_CONTENT_CHECK_ENABLE=true", "VANTRO_JWT_KEY=key",
                           "VANTRO_MYSQL_DSN=" + unreachable_dsn()});
    const Outcome outcome = run(env);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "");
    // "S3cret" begins both the app secret and the DSN password, so one search covers the two.
    EXPECT_EQ(log().find("S3cret"), std::string::npos) << log();
    const auto lines = log_lines(log());
    ASSERT_EQ(lines.size(), 1u) << log();
    expect_error_line(lines[0], "[SERVER]",
                      "服务初始化失败，错误信息:the content check is on but the mini-program's "
                      "AppId or AppSecret is empty: set VANTRO_WEIXIN_APP_ID and "
                      "VANTRO_WEIXIN_APP_SECRET");
  }
}

}  // namespace
