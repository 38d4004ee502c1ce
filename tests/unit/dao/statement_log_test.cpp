// What the statement log writes for a statement: the adapter's choice of level and format,
// and the statement with its values written in.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <source_location>

#include "dao/explain.hpp"
#include "logger/logged_value.hpp"
#include "unit/dao/captured_log.hpp"

namespace vantro::dao {
namespace {

using namespace std::chrono_literals;
using vantro::testing::CapturedLog;
using vantro::testing::level_and_body;

// 2024-05-01 05:07:09 UTC: 13:07:09 in Shanghai.
constexpr Time kMoment = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 5h + 7min + 9s;

class StatementLogTest : public ::testing::Test {
 protected:
  // The expected texts hold Shanghai times, and tzset() makes the C library take up the changed
  // variable.
  void SetUp() override {
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
  }
};

struct TraceCase {
  std::string_view name;
  int log_level;  // of the adapter, set through LogMode
  // Handed to the adapter as given rather than measured, so the printed milliseconds are exact.
  std::chrono::nanoseconds elapsed;
  std::optional<logger::TraceError> error;
  std::string_view sql;
  std::vector<Param> params;
  // -1 stands for an unknown count and is printed as `-`.
  std::int64_t rows;
  std::string_view level;  // "" when no line is written
  std::string_view body;   // after the caller location
};

const logger::TraceError kDuplicate{"Error 1062 (23000): Duplicate entry '7' for key 'PRIMARY'"};
// The flag marks a result without rows. It makes the adapter treat the statement as if it hadn't
// failed: an ordinary line, or a slow one past the threshold.
const logger::TraceError kNotFound{"record not found", true};
// The length is given because the data holds zero bytes, and a view built from the bare literal
// would end at the first one.
constexpr std::string_view kPng{"\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16};

// A failure outranks slowness, and slowness outranks the ordinary line, so a statement gets one
// line at most. Log level 4 lets through the three kinds, 3 drops ordinary lines, 2 keeps failures
// alone and 1 writes nothing.
TEST_F(StatementLogTest, EachOutcomeGivesItsLine) {
  // Slow means above one second, not at it: 1s and 1s + 1ns both print as 1000.000ms, yet the
  // first is info and the second a warning. Milliseconds of a time value are cut, not rounded, and
  // lose trailing zeros: 999,999 µs gives .999 and 250 ms gives .25.
  const TraceCase cases[] = {
      {"success",
       4,
       532117ns,
       {},
       "SELECT * FROM `user` WHERE id = ?",
       {integer(7)},
       1,
       "info",
       "[0.532ms] [rows:1] SELECT * FROM `user` WHERE id = 7"},
      {"exactly the threshold is not slow",
       4,
       1s,
       {},
       "SELECT 1",
       {},
       1,
       "info",
       "[1000.000ms] [rows:1] SELECT 1"},
      {"a nanosecond over the threshold is slow",
       4,
       1s + 1ns,
       {},
       "SELECT 1",
       {},
       1,
       "warning",
       " SLOW SQL >= 1s[1000.000ms] [rows:1] SELECT 1"},
      {"slow",
       4,
       1532117000ns,
       {},
       "SELECT SLEEP(?)",
       {1.5},
       1,
       "warning",
       " SLOW SQL >= 1s[1532.117ms] [rows:1] SELECT SLEEP(1.5)"},
      {"failed",
       4,
       250us,
       kDuplicate,
       "INSERT INTO t (id) VALUES (?)",
       {integer(7)},
       0,
       "error",
       " Error 1062 (23000): Duplicate entry '7' for key 'PRIMARY'[0.250ms] [rows:0] "
       "INSERT INTO t (id) VALUES (7)"},
      {"failed and slow is logged once, as failed",
       4,
       3s,
       kDuplicate,
       "INSERT INTO t VALUES (1)",
       {},
       -1,
       "error",
       " Error 1062 (23000): Duplicate entry '7' for key 'PRIMARY'[3000.000ms] [rows:-] "
       "INSERT INTO t VALUES (1)"},
      {"record not found is an ordinary line",
       4,
       2ms,
       kNotFound,
       "SELECT id FROM t WHERE id = ?",
       {integer(5)},
       0,
       "info",
       "[2.000ms] [rows:0] SELECT id FROM t WHERE id = 5"},
      {"record not found and slow",
       4,
       2s,
       kNotFound,
       "SELECT 1",
       {},
       0,
       "warning",
       " SLOW SQL >= 1s[2000.000ms] [rows:0] SELECT 1"},
      {"unknown row count", 4, 1ms, {}, "SELECT 1", {}, -1, "info", "[1.000ms] [rows:-] SELECT 1"},
      {"warn mode drops ordinary lines", 3, 1ms, {}, "SELECT 1", {}, 1, "", ""},
      {"warn mode keeps slow lines",
       3,
       2s,
       {},
       "SELECT 1",
       {},
       1,
       "warning",
       " SLOW SQL >= 1s[2000.000ms] [rows:1] SELECT 1"},
      {"warn mode keeps failures",
       3,
       1ms,
       kDuplicate,
       "SELECT 1",
       {},
       0,
       "error",
       " Error 1062 (23000): Duplicate entry '7' for key 'PRIMARY'[1.000ms] [rows:0] SELECT 1"},
      {"warn mode drops record not found", 3, 1ms, kNotFound, "SELECT 1", {}, 0, "", ""},
      {"error mode drops slow lines", 2, 2s, {}, "SELECT 1", {}, 1, "", ""},
      {"error mode keeps failures",
       2,
       2s,
       kDuplicate,
       "SELECT 1",
       {},
       0,
       "error",
       " Error 1062 (23000): Duplicate entry '7' for key 'PRIMARY'[2000.000ms] [rows:0] SELECT 1"},
      {"silent mode drops failures", 1, 2s, kDuplicate, "SELECT 1", {}, 0, "", ""},
      {"a quote inside a text is doubled",
       4,
       1ms,
       {},
       "UPDATE `user` SET username = ?",
       {text("it's")},
       1,
       "info",
       "[1.000ms] [rows:1] UPDATE `user` SET username = 'it''s'"},
      {"binary blob",
       4,
       1ms,
       {},
       "INSERT INTO files (file_content) VALUES (?)",
       {blob(kPng)},
       1,
       "info",
       "[1.000ms] [rows:1] INSERT INTO files (file_content) VALUES ('<binary>')"},
      {"text blob is written whole",
       4,
       1ms,
       {},
       "INSERT INTO files (file_content) VALUES (?)",
       {blob("plain text, 纯文本 ~!")},
       1,
       "info",
       "[1.000ms] [rows:1] INSERT INTO files (file_content) VALUES ('plain text, 纯文本 ~!')"},
      {"a text blob with a quote",
       4,
       1ms,
       {},
       "SELECT ?",
       {blob("a'b")},
       1,
       "info",
       "[1.000ms] [rows:1] SELECT 'a''b'"},
      {"a blob with a line break is binary",
       4,
       1ms,
       {},
       "SELECT ?",
       {blob("a\nb")},
       1,
       "info",
       "[1.000ms] [rows:1] SELECT '<binary>'"},
      {"null, booleans and numbers",
       4,
       1ms,
       {},
       "SELECT ?, ?, ?, ?, ?, ?",
       {nullptr, true, false, integer(-5),
        unsigned_integer(std::numeric_limits<std::uint64_t>::max()), 0.25},
       1,
       "info",
       "[1.000ms] [rows:1] SELECT NULL, true, false, -5, 18446744073709551615, 0.25"},
      {"times in the local zone with their milliseconds",
       4,
       1ms,
       {},
       "SELECT ?, ?, ?, ?",
       {time(kMoment), time(kMoment + 250ms), time(kMoment + 999999us), time(kZeroTime)},
       1,
       "info",
       "[1.000ms] [rows:1] SELECT '2024-05-01 13:07:09', '2024-05-01 13:07:09.25', "
       "'2024-05-01 13:07:09.999', '0000-00-00 00:00:00'"},
      {"placeholders beyond the values stay",
       4,
       1ms,
       {},
       "SELECT ?, ?",
       {integer(1)},
       1,
       "info",
       "[1.000ms] [rows:1] SELECT 1, ?"},
  };
  for (const TraceCase& c : cases) {
    CapturedLog log;
    const logger::SqlLogAdapter adapter = log.adapter().LogMode(c.log_level);
    // Counts how often the adapter asks for the statement. Writing the values in costs time, so a
    // dropped line must not ask at all and a written one asks once.
    int described = 0;
    const auto describe = [&] {
      ++described;
      return logger::TracedStatement{explain_sql(c.sql, c.params), c.rows};
    };
    // Taken once and passed on, so that the expected prefix can be built from the same line
    // number.
    const auto where = std::source_location::current();
    adapter.TraceElapsed(c.elapsed, describe, c.error ? &*c.error : nullptr, where);

    const auto lines = log.lines();
    if (c.level.empty()) {
      EXPECT_TRUE(lines.empty()) << c.name << ": " << log.text();
      EXPECT_EQ(described, 0) << c.name;
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << c.name << ": " << log.text();
    EXPECT_EQ(described, 1) << c.name;
    const auto [level, body] = level_and_body(lines[0]);
    EXPECT_EQ(level, c.level) << c.name;
    // Nothing separates the location from what follows. That is why the bodies of slow and failed
    // lines begin with a space of their own and ordinary ones with the bracket.
    const std::string location = fmt::format("{}:{}", __FILE__, where.line());
    EXPECT_EQ(body, location + std::string(c.body)) << c.name;
  }
}

TEST_F(StatementLogTest, CallerLocationNamesTheCallingFileAndLine) {
  CapturedLog log;
  const auto select_one = [] { return logger::TracedStatement{"SELECT 1", 1}; };
  // The call must stay on the very next line: source_location::current() reports the line it is
  // written on, so a line put in between, or a call wrapped over several, breaks the number.
  const int line = __LINE__ + 1;
  log.adapter().TraceElapsed(1ms, select_one, nullptr, std::source_location::current());
  const auto [level, body] = level_and_body(log.lines().at(0));
  // The `[` ends the number, as otherwise an expected 12 would also accept 123.
  EXPECT_TRUE(body.starts_with(std::string(__FILE__) + ":" + std::to_string(line) + "[")) << body;
  EXPECT_TRUE(body.find("tests/unit/dao/statement_log_test.cpp:") != std::string::npos) << body;
  // A default source_location names no file and gives an empty text. Several tests below pass one
  // to keep the location out of the expected line.
  EXPECT_EQ(logger::caller_location(std::source_location{}), "");
}

TEST_F(StatementLogTest, LogModeMakesACopyAndLeavesTheOriginalAlone) {
  CapturedLog log;
  // The copy carries its own level, while both write through the same logger. That logger's
  // threshold must therefore stay at trace: raising it for the quiet copy would silence the
  // original too.
  const logger::SqlLogAdapter quiet = log.adapter().LogMode(logger::kSqlWarn);
  EXPECT_EQ(quiet.config().LogLevel, logger::kSqlWarn);
  EXPECT_EQ(log.adapter().config().LogLevel, logger::kSqlInfo);
  EXPECT_EQ(log.sql_logger().level(), logger::kTrace);

  const auto describe = [] { return logger::TracedStatement{"SELECT 1", 1}; };
  quiet.TraceElapsed(1ms, describe, nullptr, std::source_location::current());
  EXPECT_EQ(log.text(), "");
  log.adapter().TraceElapsed(1ms, describe, nullptr, std::source_location::current());
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(StatementLogTest, BuildingTheAdapterSetsTheLoggerThreshold) {
  // The logger starts at kDebug, a value that none of the four valid levels sets, so a threshold
  // left as it was can be told from one that was set.
  const std::pair<int, std::uint32_t> cases[] = {
      {logger::kSilent, logger::kFatal},
      {logger::kSqlError, logger::kError},
      {logger::kSqlWarn, logger::kWarning},
      {logger::kSqlInfo, logger::kTrace},
      {0, logger::kDebug},  // other levels leave the threshold as it was
      {5, logger::kDebug},
  };
  vantro::testing::TempFile file;
  for (const auto& [level, threshold] : cases) {
    // A new logger for each case, since building the adapter changes the threshold of the one it
    // is given. LogMode, by contrast, leaves it alone.
    logger::LeveledLogger sql(logger::MyFormatter{.for_sql = true},
                              *logger::LogFile::open(file.path()), logger::kDebug);
    auto config = vantro::testing::service_log_config();
    config.LogLevel = level;
    (void)logger::SqlLogAdapter::NewSqlLogAdapter(sql, config);
    EXPECT_EQ(sql.level(), threshold) << level;
  }
}

TEST_F(StatementLogTest, NoticesCarryTheirTagAndFollowTheLogLevel) {
  struct Case {
    int log_level;
    std::vector<std::pair<std::string, std::string>> lines;  // level, body after location
  };
  const Case cases[] = {
      {4, {{"info", "[info] n1"}, {"warning", "[warn] n2"}, {"error", "[error] n3"}}},
      {3, {{"warning", "[warn] n2"}, {"error", "[error] n3"}}},
      {2, {{"error", "[error] n3"}}},
      {1, {}},
  };
  for (const Case& c : cases) {
    CapturedLog log;
    const logger::SqlLogAdapter adapter = log.adapter().LogMode(c.log_level);
    const auto where = std::source_location::current();
    adapter.Info("n1", where);
    adapter.Warn("n2", where);
    adapter.Error("n3", where);
    const std::string location = fmt::format("{}:{}", __FILE__, where.line());
    std::vector<std::pair<std::string, std::string>> written;
    for (const std::string& line : log.lines()) {
      auto [level, body] = level_and_body(line);
      // Checked before the cut below, because substr() would otherwise take away the wrong text or
      // throw.
      ASSERT_TRUE(body.starts_with(location)) << body;
      written.emplace_back(level, body.substr(location.size()));
    }
    // Comparing the whole list catches a missing, an extra and a misplaced line at once; at level
    // 1 it must be empty.
    EXPECT_EQ(written, c.lines) << c.log_level;
  }
}

TEST_F(StatementLogTest, ParameterizedQueriesKeepThePlaceholders) {
  auto config = vantro::testing::service_log_config();
  config.ParameterizedQueries = true;
  CapturedLog log(config);
  const std::vector<Param> params{text("secret"), integer(1)};
  const auto describe = [&] {
    // With ParameterizedQueries set the filter hands on no values, so explain_sql has nothing to
    // write in and leaves both placeholders. The bound `secret` thus stays out of the line.
    const std::span<const Param> shown = log.adapter().ParamsFilter(std::span<const Param>(params));
    return logger::TracedStatement{explain_sql("SELECT ?, ?", shown), 1};
  };
  log.adapter().TraceElapsed(1ms, describe, nullptr, std::source_location{});
  EXPECT_EQ(level_and_body(log.lines().at(0)).second, "[1.000ms] [rows:1] SELECT ?, ?");
}

// A bound text that holds a line break cannot start a line of its own.
TEST_F(StatementLogTest, ControlCharactersOfBoundTextsAreEscaped) {
  // Carriage return, line break and tab each become two visible characters, the byte 1 becomes the
  // four characters `\x01`, and the apostrophes are doubled. A blob with a line break is treated
  // differently and shown as `<binary>`.
  const std::vector<Param> params{text("hi\r\n[SERVER] forged\t'x'\x01")};
  CapturedLog log;
  const auto describe = [&] {
    return logger::TracedStatement{explain_sql("INSERT INTO t VALUES (?)", params), 1};
  };
  log.adapter().TraceElapsed(1ms, describe, nullptr, std::source_location{});
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(level_and_body(lines[0]).second,
            "[1.000ms] [rows:1] INSERT INTO t VALUES ('hi\\r\\n[SERVER] forged\\t''x''\\x01')");
}

TEST_F(StatementLogTest, LongValuesAreCutWithANoteAfterTheirQuote) {
  constexpr std::size_t kBound = logger::kMaxLoggedValueBytes;
  // 10 << 20 is 10,485,760 bytes, the count the note reports: it gives the full size, not what was
  // cut away.
  const std::string long_text(10 << 20, 'x');
  // A quote counts as one byte of the value; the cut never leaves half of its doubling.
  const std::string quoted_text = std::string(kBound - 1, 'y') + "''zz";
  // One byte over the bound is enough to be cut, with 65,537 in the note, while the last parameter
  // has exactly the bound and is written whole without one.
  const std::string long_blob(kBound + 1, 'b');
  // The control byte lies beyond the bound. The blob is still shown as binary, so the whole value
  // is examined and not just the part that would be kept.
  const std::string binary_blob = std::string(kBound + 1, 'b') + '\x01';
  const std::vector<Param> params{text(long_text), text(quoted_text), blob(long_blob),
                                  blob(binary_blob),
                                  text(std::string_view(long_text).substr(0, kBound))};
  CapturedLog log;
  const auto describe = [&] {
    return logger::TracedStatement{explain_sql("INSERT INTO t VALUES (?, ?, ?, ?, ?)", params), 1};
  };
  log.adapter().TraceElapsed(1ms, describe, nullptr, std::source_location{});

  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  // The second value has 65,535 y, two apostrophes and zz, 65,539 bytes together. The cut after
  // 65,536 keeps the first apostrophe, which is doubled; with the closing quote that makes three
  // in a row. The note stands outside the quotes, so it can't be taken for part of the value.
  EXPECT_EQ(level_and_body(lines[0]).second,
            "[1.000ms] [rows:1] INSERT INTO t VALUES ('" + std::string(kBound, 'x') +
                "'…(10485760 bytes), '" + std::string(kBound - 1, 'y') + "'''…(65539 bytes), '" +
                std::string(kBound, 'b') + "'…(65537 bytes), '<binary>', '" +
                std::string(kBound, 'x') + "')");
}

TEST_F(StatementLogTest, ALongErrorTextIsCut) {
  constexpr std::size_t kBound = logger::kMaxLoggedValueBytes;
  // Three bytes over the bound of 65,536 give the 65,539 of the note. An error text stands without
  // quotes, so the note follows it directly.
  const std::string text(kBound + 3, 'e');
  const logger::TraceError error{text};
  CapturedLog log;
  const auto describe = [] { return logger::TracedStatement{"SELECT 1", 0}; };
  log.adapter().TraceElapsed(1ms, describe, &error, std::source_location{});
  EXPECT_EQ(level_and_body(log.lines().at(0)).second,
            " " + std::string(kBound, 'e') + "…(65539 bytes)[1.000ms] [rows:0] SELECT 1");
}

TEST_F(StatementLogTest, ColouredFormsWrapTheSameTexts) {
  auto config = vantro::testing::service_log_config();
  config.Colorful = true;
  struct Case {
    std::chrono::nanoseconds elapsed;
    const logger::TraceError* error;
    std::string_view body;
  };
  // With the colour codes taken out, these are the plain lines: `[1.000ms] [rows:1] SELECT 1`, and
  // for the slow one ` SLOW SQL >= 1s[2000.000ms] [rows:1] SELECT 1`. The codes differ between
  // ordinary, slow and failed lines, so each kind has its own case.
  const Case cases[] = {
      {1ms, nullptr, "\x1b[32m\x1b[0m\x1b[33m[1.000ms] \x1b[34;1m[rows:1]\x1b[0m SELECT 1"},
      {2s, nullptr,
       "\x1b[32m \x1b[33mSLOW SQL >= 1s\x1b[0m\x1b[31;1m[2000.000ms] "
       "\x1b[33m[rows:1]\x1b[35m SELECT 1\x1b[0m"},
      {1ms, &kDuplicate,
       "\x1b[31;1m \x1b[35;1mError 1062 (23000): Duplicate entry '7' for key "
       "'PRIMARY'\x1b[0m\x1b[33m[1.000ms] \x1b[34;1m[rows:1]\x1b[0m SELECT 1"},
  };
  const auto select_one = [] { return logger::TracedStatement{"SELECT 1", 1}; };
  for (const Case& c : cases) {
    CapturedLog log(config);
    // No location: the colour codes meet where it would stand.
    log.adapter().TraceElapsed(c.elapsed, select_one, c.error, std::source_location{});
    EXPECT_EQ(level_and_body(log.lines().at(0)).second, c.body);
  }
}

}  // namespace
}  // namespace vantro::dao
