/*
 * Checks how a text is cut into pieces and how those pieces become a list of calls. Both tests
 * walk a table of cases and name the failing one through SCOPED_TRACE. The first builds texts from
 * characters of one to four bytes and recounts the pieces with a counter of its own. The second
 * compares the whole list that plan_calls answers, so the order of the calls and their labels
 * count as well.
 */
#include "server/content_check/texts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantro::server::contentcheck {
namespace {

std::string repeated(std::string_view unit, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += unit;
  return text;
}

// The number of code points of a valid UTF-8 text.
std::size_t chars_of(std::string_view text) {
  std::size_t chars = 0;
  // A byte of the form 10xxxxxx continues a character, so counting the other bytes counts
  // characters: 审 has three bytes, and just its first one is counted.
  for (char byte : text) chars += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
  return chars;
}

TEST(SplitIntoPiecesTest, CutsByCharactersNeverInsideOne) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::size_t> piece_chars;
  };
  // The lengths sit at the limit and one past it, where an off-by-one shows. The mixed unit is
  // four characters in ten bytes, so kMaxPieceChars repeats of it fill exactly four pieces.
  const Case cases[] = {
      {"empty", "", {}},
      {"one character", "a", {1}},
      {"ascii at the limit", repeated("a", kMaxPieceChars), {kMaxPieceChars}},
      {"ascii one past", repeated("a", kMaxPieceChars + 1), {kMaxPieceChars, 1}},
      // 2,500 characters of three bytes each: 7,500 bytes, still one piece.
      {"three-byte characters at the limit", repeated("审", kMaxPieceChars), {kMaxPieceChars}},
      {"three-byte characters, two and a half pieces",
       repeated("审", 2 * kMaxPieceChars + 7),
       {kMaxPieceChars, kMaxPieceChars, 7}},
      {"four-byte characters one past", repeated("😀", kMaxPieceChars + 1), {kMaxPieceChars, 1}},
      {"mixed widths",
       repeated("a审é😀", kMaxPieceChars),
       {kMaxPieceChars, kMaxPieceChars, kMaxPieceChars, kMaxPieceChars}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The pieces are string views, so the text they were cut from must stay alive while they are
    // read.
    const std::vector<std::string_view> pieces = split_into_pieces(c.text);
    std::vector<std::size_t> chars;
    std::string joined;
    for (std::string_view piece : pieces) {
      chars.push_back(chars_of(piece));
      joined += piece;
      // Each piece starts on a character.
      EXPECT_NE(static_cast<unsigned char>(piece.front()) & 0xC0, 0x80);
    }
    EXPECT_EQ(chars, c.piece_chars);
    // Joining the pieces in order gives the text back, so no cut lost, doubled or moved a byte.
    EXPECT_EQ(joined, c.text);
  }
}

// A label is cut like the content and its pieces go beside the content pieces one by one. Once the
// content runs out, the rest of the label fills both fields: "ab" with "TUVWXYZ" gives ab/TUV,
// then WXY/WXY, then Z/Z. Empty contents make no call, and two contents never share one: "hey" and
// "world" give hey, wor, ld.
TEST(PlanCallsTest, ContentsInPiecesWithTheTitleOrNicknameBesideTheFirstCalls) {
  struct Case {
    std::string name;
    Texts texts;
    std::vector<Call> calls;
  };
  // Pieces of at most 3 characters keep the cases readable.
  const Case cases[] = {
      {"a short post",
       {.contents = {"abc"}, .title = "T"},
       {{.content = "abc", .label_key = "title", .label = "T"}}},
      {"a long post",
       {.contents = {"abcdefg"}, .title = "T"},
       {{.content = "abc", .label_key = "title", .label = "T"},
        {.content = "def"},
        {.content = "g"}}},
      {"a title longer than the content",
       {.contents = {"ab"}, .title = "TUVWXYZ"},
       {{.content = "ab", .label_key = "title", .label = "TUV"},
        {.content = "WXY", .label_key = "title", .label = "WXY"},
        {.content = "Z", .label_key = "title", .label = "Z"}}},
      {"a comment", {.contents = {"nice!"}}, {{.content = "nic"}, {.content = "e!"}}},
      {"a user name",
       {.contents = {"alice"}, .nickname = "alice"},
       {{.content = "ali", .label_key = "nickname", .label = "ali"},
        {.content = "ce", .label_key = "nickname", .label = "ce"}}},
      {"a role without a name",
       {.contents = {"", "hey", "world", "desc", "hi"}},
       {{.content = "hey"},
        {.content = "wor"},
        {.content = "ld"},
        {.content = "des"},
        {.content = "c"},
        {.content = "hi"}}},
      {"nothing to check", {.contents = {"", ""}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plan_calls(c.texts, 3), c.calls);
  }
}

}  // namespace
}  // namespace vantro::server::contentcheck
