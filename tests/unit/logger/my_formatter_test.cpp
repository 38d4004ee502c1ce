/*
 * Pins down the exact bytes that MyFormatter produces for a log line: tag, local time, level name,
 * message and CRLF. The moment is fixed and the fixture sets the time zone, so the expected lines
 * can be written out in full. The zone comes from the TZ variable and takes effect through
 * reload_local_zone(), which therefore follows each change of TZ.
 */
#include "logger/my_formatter.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "logger/level.hpp"

namespace vantro::logger {
namespace {

using namespace std::chrono_literals;

// 2024-05-01 05:07:09.25 UTC: 13:07:09 in Shanghai, which keeps no daylight saving time.
constexpr Time kMoment =
    std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 5h + 7min + 9s + 250ms;

class MyFormatterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "Asia/Shanghai", 1);
    // Runs before each test of the fixture, so a test that switches to another zone does not
    // affect the next one.
    reload_local_zone();
  }
};

std::string format(MyFormatter formatter, std::uint32_t level, std::string_view message) {
  std::string line;
  formatter.Format(line, kMoment, level, message);
  return line;
}

TEST_F(MyFormatterTest, WritesTagLocalTimeLevelAndMessage) {
  const MyFormatter server{.for_server = true};
  const MyFormatter sql{.for_sql = true};
  struct Case {
    MyFormatter formatter;
    std::uint32_t level;
    std::string_view message;
    std::string_view line;
  };
  // Numbers past kTrace, from 7 up to one too large for a signed 32-bit integer, are named
  // "unknown". CRLF is added whatever the message ends with, so a message with its own line feed
  // ends in "\n\r\n". Braces and percent signs in a message are plain text and are not formatted
  // again.
  const Case cases[] = {
      {server, kInfo, "use TLS", "[SERVER] [2024-05-01 13:07:09] [info] use TLS\r\n"},
      {sql, kInfo, "SELECT 1", "[SQL   ] [2024-05-01 13:07:09] [info] SELECT 1\r\n"},
      // The SQL flag alone decides the tag.
      {MyFormatter{.for_server = true, .for_sql = true}, kError, "x",
       "[SQL   ] [2024-05-01 13:07:09] [error] x\r\n"},
      {MyFormatter{}, kError, "x", "[SERVER] [2024-05-01 13:07:09] [error] x\r\n"},
      {server, kPanic, "m", "[SERVER] [2024-05-01 13:07:09] [panic] m\r\n"},
      {server, kFatal, "m", "[SERVER] [2024-05-01 13:07:09] [fatal] m\r\n"},
      {server, kWarning, "m", "[SERVER] [2024-05-01 13:07:09] [warning] m\r\n"},
      {server, kDebug, "m", "[SERVER] [2024-05-01 13:07:09] [debug] m\r\n"},
      {server, kTrace, "m", "[SERVER] [2024-05-01 13:07:09] [trace] m\r\n"},
      {server, 7, "m", "[SERVER] [2024-05-01 13:07:09] [unknown] m\r\n"},
      {server, 4000000000u, "m", "[SERVER] [2024-05-01 13:07:09] [unknown] m\r\n"},
      // The message is written as it came: line breaks, blanks and all.
      {server, kInfo, "ends with a line feed\n",
       "[SERVER] [2024-05-01 13:07:09] [info] ends with a line feed\n\r\n"},
      {server, kInfo, "two\nlines", "[SERVER] [2024-05-01 13:07:09] [info] two\nlines\r\n"},
      {server, kInfo, "  padded  ", "[SERVER] [2024-05-01 13:07:09] [info]   padded  \r\n"},
      {server, kInfo, "", "[SERVER] [2024-05-01 13:07:09] [info] \r\n"},
      {server, kInfo, "用户 %d {}", "[SERVER] [2024-05-01 13:07:09] [info] 用户 %d {}\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format(c.formatter, c.level, c.message), c.line) << c.message;
  }
}

TEST_F(MyFormatterTest, TagsAreAsWideAsEachOther) {
  // Equal widths put the time at offset 10 and the level name at offset 32 in both kinds of line.
  // "SQL" is padded with three blanks to match "SERVER".
  EXPECT_EQ(kServerTag.size(), 8u);
  EXPECT_EQ(kSqlTag.size(), kServerTag.size());
}

TEST_F(MyFormatterTest, AppendsToTheBufferHandedOver) {
  std::string buffer = "kept|";
  MyFormatter{.for_server = true}.Format(buffer, kMoment, kTrace, "next");
  EXPECT_EQ(buffer, "kept|[SERVER] [2024-05-01 13:07:09] [trace] next\r\n");
}

TEST_F(MyFormatterTest, TimeFollowsTheLocalZone) {
  ::setenv("TZ", "UTC", 1);
  reload_local_zone();
  // A moment of another second, so that no earlier text of this thread is reused.
  std::string line;
  // One second after 05:07:09.25 is written as 05:07:10, with the fraction dropped. In UTC the
  // hour is 05 where the Shanghai zone gives 13.
  MyFormatter{}.Format(line, kMoment + 1s, kInfo, "m");
  EXPECT_EQ(line, "[SERVER] [2024-05-01 05:07:10] [info] m\r\n");
}

}  // namespace
}  // namespace vantro::logger
