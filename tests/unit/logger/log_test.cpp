/*
 * Checks what Init_log sets up from config::LogFile and config::LogLevel: server lines, SQL lines
 * and request lines that all go to one file. The fixture changes the settings, calls Init_log, and
 * the tests log through the global functions and then read the file back. The last test lets many
 * threads write to the three streams at once and rebuilds each line from its own numbers to prove
 * that none was cut, mixed, lost or doubled.
 */
#include "logger/log.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <source_location>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "unit/logger/temp_file.hpp"

namespace vantro::logger {
namespace {

using namespace std::chrono_literals;
using vantro::testing::split_lines;
using vantro::testing::TempFile;

// Log set-up reads the settings; each test sets its own and gets the built-in ones back.
class InitLogTest : public ::testing::Test {
 protected:
  // Puts back the settings alone and does not run Init_log again, so a test has to call init_log
  // before it logs anything.
  void TearDown() override {
    config::LogFile = saved_file_;
    config::LogLevel = saved_level_;
  }

  void init_log(const TempFile& file, std::uint32_t level) {
    // Both settings must be in place before Init_log, which reads them.
    config::LogFile = file.path();
    config::LogLevel = level;
    Init_log();
  }

 private:
  // Copied when the fixture is constructed, which is before the test body can change the settings.
  std::string saved_file_ = config::LogFile;
  std::uint32_t saved_level_ = config::LogLevel;
};

// "<tag> [<time>] [<level>] <message>\r\n": the time is checked for its layout only.
void expect_line(const std::string& line, std::string_view tag, std::string_view level,
                 std::string_view message) {
  // Guards the fixed offsets below: 8 bytes of tag and " [" make 10, the time takes 19, and the
  // rest starts at 29.
  ASSERT_GT(line.size(), 30u) << line;
  EXPECT_EQ(line.substr(0, 10), std::string(tag) + " [") << line;
  EXPECT_TRUE(parse_local_datetime(line.substr(10, 19))) << line;
  EXPECT_EQ(line.substr(29), fmt::format("] [{}] {}\r\n", level, message));
}

TEST_F(InitLogTest, StreamsAppendToTheOneFileAndOnlyTheServerLoggerFollowsLogLevel) {
  TempFile file;
  file.write("earlier run\n");
  init_log(file, kError);

  info("dropped {}", 1);
  warning("dropped");
  trace("dropped");
  error("用户 {} 登录失败", 7);
  const auto select_one = [] { return TracedStatement{"SELECT 1", 1}; };
  const auto here = std::source_location::current();
  SqlLogAdapterInstance().TraceElapsed(1ms, select_one, nullptr, here);
  // The notice is expected to carry the place of its caller, so the Info call must stay on the
  // line directly below this one.
  const int notice_line = __LINE__ + 1;
  SqlLogAdapterInstance().Info("a notice");
  RequestLogWriter("[HTTP] 200 | GET /api/role/all\n");

  const auto lines = split_lines(file.read());
  // One earlier line, one error, two SQL lines and one request line. The three server entries
  // above kError are missing, while the SQL lines are there although they are written as info.
  ASSERT_EQ(lines.size(), 5u) << file.read();
  EXPECT_EQ(lines[0], "earlier run\n");
  expect_line(lines[1], "[SERVER]", "error", "用户 7 登录失败");
  const std::string location = fmt::format("{}:{}", here.file_name(), here.line());
  expect_line(lines[2], "[SQL   ]", "info", location + "[1.000ms] [rows:1] SELECT 1");
  EXPECT_TRUE(lines[3].ends_with("] [info] " + std::string(__FILE__) + ":" +
                                 std::to_string(notice_line) + "[info] a notice\r\n"))
      << lines[3];
  EXPECT_EQ(lines[4], "[HTTP] 200 | GET /api/role/all\n");
}

TEST_F(InitLogTest, StatementLogUsesTheServiceSettings) {
  TempFile file;
  init_log(file, kTrace);
  const SqlLogConfig& config = SqlLogAdapterInstance().config();
  EXPECT_EQ(config.SlowThreshold, 1s);
  EXPECT_FALSE(config.Colorful);
  EXPECT_TRUE(config.IgnoreRecordNotFoundError);
  EXPECT_FALSE(config.ParameterizedQueries);
  EXPECT_EQ(config.LogLevel, kSqlInfo);
  EXPECT_EQ(Server().level(), kTrace);
}

// What thread `t` writes as its line `i`: its length varies, a few lines are long.
std::string payload(int t, int i) {
  const int length = i % 100 == 0 ? 20000 : (i * 13) % 700;
  return fmt::format("T{} L{} N{} {} END", t, i, length, std::string(length, 'a' + t));
}

// Reads back what `payload` wrote; false when the line was cut or mixed with another.
bool parse_payload(std::string_view text, int& t, int& i) {
  int length = 0;
  int consumed = 0;
  const std::string copy(text);
  // The %n stores a position and is not counted, so 3 means that all the numbers were read. The
  // payload is then built again from t and i, and a single foreign or missing byte makes the
  // comparison fail.
  if (std::sscanf(copy.c_str(), "T%d L%d N%d %n", &t, &i, &length, &consumed) != 3) return false;
  return copy == payload(t, i) && length >= 0;
}

enum Stream { kServerStream, kSqlStream, kRequestStream };

// The stream a line came from and its payload; kRequestStream lines end with a bare LF.
bool split_line(const std::string& line, Stream& stream, std::string& body) {
  if (line.starts_with("[SERVER] [") || line.starts_with("[SQL   ] [")) {
    if (!line.ends_with("\r\n")) return false;
    stream = line.starts_with("[SERVER]") ? kServerStream : kSqlStream;
    // The last "] " is the one right before the payload, which holds no bracket itself. Searching
    // from the front would stop at the time, and SQL lines have a further bracketed level after
    // the location.
    const auto start = line.rfind("] ") + 2;
    body = line.substr(start, line.size() - 2 - start);
    return true;
  }
  if (!line.ends_with("\n") || line.ends_with("\r\n")) return false;
  stream = kRequestStream;
  body = line.substr(0, line.size() - 1);
  return true;
}

TEST_F(InitLogTest, ConcurrentWritersLeaveOnlyWholeLines) {
  constexpr int kThreads = 16;
  constexpr int kLinesPerThread = 2000;
  TempFile file;
  init_log(file, kError);

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLinesPerThread; ++i) {
        const std::string text = payload(t, i);
        switch ((t + i) % 3) {
          case kServerStream:
            error("{}", text);
            break;
          case kSqlStream:
            SqlLogAdapterInstance().Info(text);
            break;
          case kRequestStream:
            RequestLogWriter(text + "\n");
            break;
        }
      }
    });
  }
  // The file is complete only after every writer has been joined.
  for (auto& thread : threads) thread.join();

  const auto lines = split_lines(file.read());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLinesPerThread));
  // The exact line count alone could hide a lost line behind a doubled one; with unique pairs it
  // cannot.
  std::set<std::pair<int, int>> seen;
  for (const std::string& line : lines) {
    Stream stream{};
    std::string body;
    int t = -1;
    int i = -1;
    ASSERT_TRUE(split_line(line, stream, body)) << line.substr(0, 200);
    ASSERT_TRUE(parse_payload(body, t, i)) << line.substr(0, 200);
    EXPECT_EQ(stream, (t + i) % 3) << line.substr(0, 200);
    EXPECT_TRUE(seen.emplace(t, i).second) << "twice: " << line.substr(0, 200);
  }
}

}  // namespace
}  // namespace vantro::logger
