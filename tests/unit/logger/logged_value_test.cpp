// How a value appears in a log line: whole up to the bound, cut past it with a note.
#include "logger/logged_value.hpp"

#include <gtest/gtest.h>

#include <string>

#include "logger/leveled_logger.hpp"
#include "unit/logger/temp_file.hpp"

// A record with a formatter of its own, written as a long text.
struct LongRecord {
  std::size_t size;
};

template <>
struct fmt::formatter<LongRecord> : fmt::formatter<std::string_view> {
  auto format(const LongRecord& record, format_context& ctx) const {
    // Builds a text of the asked size, so the bound is also tried on a type that is not a string
    // and whose length is known only after formatting.
    return fmt::formatter<std::string_view>::format(std::string(record.size, 'r'), ctx);
  }
};

namespace vantro::logger {
namespace {

using vantro::testing::split_lines;
using vantro::testing::TempFile;

constexpr std::size_t kBound = kMaxLoggedValueBytes;

TEST(LoggedValueTest, TheBoundIs64KiB) {
  // Written as a plain number on purpose: the other tests use kBound and would follow a changed
  // constant without failing.
  EXPECT_EQ(kMaxLoggedValueBytes, 65536u);
}

TEST(LoggedValueTest, AValueUpToTheBoundIsWrittenWhole) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, kBound - 1, kBound}) {
    const std::string value(size, 'v');
    // The leading character shows that the value is appended and the earlier content of the buffer
    // stays.
    std::string out = "<";
    append_logged_value(out, value);
    EXPECT_EQ(out, "<" + value) << size;
  }
}

TEST(LoggedValueTest, ALongerValueIsCutWithANoteOfItsFullLength) {
  struct Case {
    std::string name;
    std::string value;
    std::size_t shown;  // bytes of the value before the note
  };
  // Shortening this text moves the last character across the bound. With substr(1), 65535 bytes
  // come first and "é" would need bytes 65536 and 65537, so the cut falls back to 65535. With
  // substr(4), "😀" fills bytes 65533 to 65536 and stays whole, and only "z" is cut. The \x80 bytes
  // contain no character start to fall back to, so they are cut at the bound itself.
  const std::string ascii(kBound, 'a');
  const std::vector<Case> cases = {
      {"one byte over", ascii + "b", kBound},
      {"ten MiB", std::string(10 << 20, 'x'), kBound},
      // "é" is two bytes, "中" three and "😀" four; none is split.
      {"two-byte character across the bound", ascii.substr(1) + "é" + "tail", kBound - 1},
      {"three-byte character across the bound", ascii.substr(2) + "中中", kBound - 2},
      {"four-byte character across the bound", ascii.substr(1) + "😀", kBound - 1},
      {"four-byte character ending at the bound", ascii.substr(4) + "😀" + "z", kBound},
      {"bytes that are not UTF-8", std::string(kBound + 10, '\x80'), kBound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    append_logged_value(out, c.value);
    // The note gives the length of the whole value, not of the part left out: 65537 for the case
    // one byte over. It comes on top of the bound, so the output is longer than kBound.
    const std::string note = fmt::format("…({} bytes)", c.value.size());
    EXPECT_EQ(out.size(), c.shown + note.size());
    EXPECT_EQ(out.compare(0, c.shown, c.value, 0, c.shown), 0);
    EXPECT_EQ(out.substr(c.shown), note);
    EXPECT_EQ(logged_part(c.value), std::string_view(c.value).substr(0, c.shown));
  }
}

TEST(LoggedValueTest, FormattedArgumentsAreCutAndScalarsKeptAsTheyAre) {
  const std::string long_text(kBound + 5, 't');
  EXPECT_EQ(fmt::format("{}", as_logged(long_text)),
            std::string(kBound, 't') + fmt::format("…({} bytes)", kBound + 5));
  EXPECT_EQ(fmt::format("{}", as_logged("short")), "short");
  EXPECT_EQ(fmt::format("{}", as_logged(std::string_view("view"))), "view");
  // The cut applies to the text that the type's own formatter produces, here 65537 bytes.
  EXPECT_EQ(fmt::format("{}", as_logged(LongRecord{kBound + 1})),
            std::string(kBound, 'r') + fmt::format("…({} bytes)", kBound + 1));
  // The format specification still reaches the wrapped number, so {:02} turns 7 into 07.
  EXPECT_EQ(fmt::format("{:02}|{}|{}", as_logged(7), as_logged(2.5), as_logged(true)),
            "07|2.5|true");
}

// A value that could end its line and start one of its own is written escaped.
TEST(LoggedValueTest, ControlCharactersAreEscaped) {
  struct Case {
    std::string value;
    std::string shown;
  };
  // The explicit length 18 keeps the text behind the embedded NUL, where a plain C string would
  // end. The literal is split after \x07 because a hex escape takes in all hex digits that follow,
  // and the "e" of "esc" is one. Control characters without a short form appear as \x and two
  // upper-case digits.
  const std::vector<Case> cases = {
      {"plain 中文 text", "plain 中文 text"},
      {"a\r\n[SERVER] forged", "a\\r\\n[SERVER] forged"},
      {"tab\there", "tab\\there"},
      {std::string("nul\0bell\x07" "esc\x1b" " del\x7f", 18), "nul\\x00bell\\x07esc\\x1B del\\x7F"},
      {"\n", "\\n"},
  };
  for (const Case& c : cases) {
    std::string out;
    append_logged_value(out, c.value);
    EXPECT_EQ(out, c.shown) << c.value;
    EXPECT_EQ(fmt::format("{}", as_logged(c.value)), c.shown) << c.value;
  }
}

TEST(LoggedValueTest, ALoggerLineWithAHugeValueStaysOneBoundedLine) {
  TempFile file;
  auto opened = LogFile::open(file.path());
  ASSERT_TRUE(opened) << opened.error();
  LeveledLogger logger(MyFormatter{.for_server = true}, *opened, kTrace);
  const std::string code(10 << 20, 'c');
  // The doubled braces print as single ones, so the value stands between "{" and "}". Text and
  // argument behind it must survive the cut.
  logger.logf(kTrace, "请求参数:{{{}}}, user {}", code, 7);

  const auto lines = split_lines(file.read());
  ASSERT_EQ(lines.size(), 1u);
  const std::string note = fmt::format("…({} bytes)", code.size());
  // The 100 bytes leave room for tag, time, level, the fixed words and the line end around the cut
  // value.
  EXPECT_LT(lines[0].size(), kBound + note.size() + 100);
  const std::string expected_end = std::string(64, 'c') + note + "}, user 7\r\n";
  // On failure only the last 120 bytes are shown, as the line is more than 64 KiB long.
  EXPECT_TRUE(lines[0].ends_with(expected_end)) << lines[0].substr(lines[0].size() - 120);
}

}  // namespace
}  // namespace vantro::logger
