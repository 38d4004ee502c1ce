/*
 * Checks how decode fills described records from JSON text and which error text it gives. Most
 * tests decode a short body into a fresh record and compare either the fields or the exact
 * message. Some decode twice into one record, because values already present must survive when a
 * key is missing. The cases cover syntax errors, wrong kinds, number limits, key matching, null,
 * raw JSON, string repair, embedded records and nesting depth.
 */
#include "json/reader.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "json/writer.hpp"

namespace vantro::json {
namespace {

// Has one field for each kind of target the tests need: text, a number, an optional number, a
// flag, raw JSON and a list. The names given in describe, not the member names, appear in the
// error texts, as in LoginRequest.count.
struct LoginRequest {
  std::string Code;
  std::int32_t Count = 0;
  std::optional<std::int64_t> Direction;
  bool Flag = false;
  RawJson RoleIds;
  std::vector<std::uint32_t> Ids;
};
constexpr auto describe(Type<LoginRequest>) {
  return record("LoginRequest", field("Code", &LoginRequest::Code).json("code"),
                field("Count", &LoginRequest::Count).json("count"),
                field("Direction", &LoginRequest::Direction).json("direction"),
                field("Flag", &LoginRequest::Flag).json("flag"),
                field("RoleIds", &LoginRequest::RoleIds).json("role_ids"),
                field("Ids", &LoginRequest::Ids).json("ids"));
}

struct Small {
  std::int8_t Tiny = 0;
  std::uint64_t Big = 0;
  double Ratio = 0;
};
constexpr auto describe(Type<Small>) {
  return record("Small", field("Tiny", &Small::Tiny).json("tiny"), field("Big", &Small::Big),
                field("Ratio", &Small::Ratio).json("ratio"));
}

struct Inner {
  std::int32_t UserId = 0;
};
constexpr auto describe(Type<Inner>) {
  return record("Inner", field("UserId", &Inner::UserId).json("user_id"));
}

struct Outer {
  Inner Base;
  Inner Info;
};
// The same type is used in two ways: Base is embedded, so its user_id is read from the outer
// object itself, while Info needs an object of its own under "info".
constexpr auto describe(Type<Outer>) {
  return record("Outer", embed("Inner", &Outer::Base), field("Info", &Outer::Info).json("info"));
}

// The two JSON names differ only in case, so a key such as "NAME" matches both when case is
// ignored.
struct TwoSpellings {
  int Lower = 0;
  int Upper = 0;
};
constexpr auto describe(Type<TwoSpellings>) {
  return record("TwoSpellings", field("Lower", &TwoSpellings::Lower).json("name"),
                field("Upper", &TwoSpellings::Upper).json("Name"));
}

// Takes the record by value, so the caller's object stays unchanged and no case sees fields left
// by an earlier one. A successful read gives "ok", which lets tables mix good and bad bodies.
std::string failure(std::string_view body, auto out) {
  const auto read = decode(body, out);
  return read ? "ok" : read.error();
}

// The table runs from empty and cut-off bodies through syntax errors to values of the wrong kind.
// An integer field refuses 1e2 even though it equals 100, and 2147483648 is one above the int32
// maximum. Messages about a number that does not fit quote its text, while those about a wrong
// kind name only the kind.
TEST(Reader, FailureTexts) {
  const struct {
    std::string body;
    std::string want;
  } cases[] = {
      {"", "EOF"},
      {" \r\n\t ", "EOF"},
      {R"({"code":"abc)", "unexpected EOF"},
      {R"({"code":)", "unexpected EOF"},
      {R"({"code":"a","count":1)", "unexpected EOF"},
      {"[1,2", "unexpected EOF"},
      {"tru", "unexpected EOF"},
      {"-", "unexpected EOF"},
      {"12.", "unexpected EOF"},
      {"  x", "invalid character 'x' looking for beginning of value"},
      {R"({"code" "a"})", "invalid character '\"' after object key"},
      {R"({"code":tru})", "invalid character '}' in literal true (expecting 'e')"},
      {"{\"code\":\"\\q\"}", "invalid character 'q' in string escape code"},
      {R"({"code":5})",
       "json: cannot unmarshal number into field LoginRequest.code of type string"},
      {R"({"count":"5"})",
       "json: cannot unmarshal string into field LoginRequest.count of type int32"},
      {R"({"count":1.5})",
       "json: cannot unmarshal number 1.5 into field LoginRequest.count of type int32"},
      {R"({"count":1e2})",
       "json: cannot unmarshal number 1e2 into field LoginRequest.count of type int32"},
      {R"({"count":2147483648})",
       "json: cannot unmarshal number 2147483648 into field LoginRequest.count of type int32"},
      {R"({"direction":true})",
       "json: cannot unmarshal bool into field LoginRequest.direction of type int64"},
      {R"({"flag":1})", "json: cannot unmarshal number into field LoginRequest.flag of type bool"},
      {R"({"ids":{}})",
       "json: cannot unmarshal object into field LoginRequest.ids of type list of uint32"},
      {R"({"ids":[1,-1]})",
       "json: cannot unmarshal number -1 into field LoginRequest.ids of type uint32"},
      {"[]", "json: cannot unmarshal array into value of type LoginRequest"},
      {"\"x\"", "json: cannot unmarshal string into value of type LoginRequest"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.body, LoginRequest{}), c.want) << c.body;
}

TEST(Reader, AWrongKindStillFillsTheOtherFieldsAndTheFirstFailureIsReturned) {
  LoginRequest request;
  // Both count and flag have the wrong kind, but only count, which comes first in the body, is
  // reported. Reading goes on after each such failure.
  const auto read = decode(R"({"count":"x","code":"abc","flag":2,"ids":[1,"y",3]})", request);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(),
            "json: cannot unmarshal string into field LoginRequest.count of type int32");
  EXPECT_EQ(request.Code, "abc");
  // The bad element keeps its place with the value 0, so the 3 after it stays at index 2.
  EXPECT_EQ(request.Ids, (std::vector<std::uint32_t>{1, 0, 3}));
}

TEST(Reader, NumberRanges) {
  // The good body holds the largest int8 and uint64 values, and the next two go one past them. The
  // last number, 1e400, is beyond the range of a double.
  const struct {
    std::string body;
    std::string want;
  } cases[] = {
      {R"({"tiny":127,"Big":18446744073709551615,"ratio":-0.25e1})", "ok"},
      {R"({"tiny":128})", "json: cannot unmarshal number 128 into field Small.tiny of type int8"},
      {R"({"Big":18446744073709551616})",
       "json: cannot unmarshal number 18446744073709551616 into field Small.Big of type uint64"},
      {R"({"ratio":1e400})",
       "json: cannot unmarshal number 1e400 into field Small.ratio of type double"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.body, Small{}), c.want) << c.body;
  Small small;
  // The first body is read again because failure() filled only its own copy.
  ASSERT_TRUE(decode(cases[0].body, small));
  EXPECT_EQ(small.Tiny, 127);
  EXPECT_EQ(small.Big, 18446744073709551615ULL);
  EXPECT_EQ(small.Ratio, -2.5);
}

TEST(Reader, KeysMatchExactlyFirstThenIgnoringCase) {
  LoginRequest request;
  // None of the spellings "Code" and "COUNT" is an exact name, so both match by ignoring case. The
  // unknown key's nested value is skipped whole and causes no error.
  ASSERT_TRUE(decode(R"({"Code":"from-upper","COUNT":3,"unknown":[1,{"x":2}]})", request));
  EXPECT_EQ(request.Code, "from-upper");
  EXPECT_EQ(request.Count, 3);

  // An exact key goes to its own field; another spelling goes to the first field it folds to.
  TwoSpellings two;
  // "Name" is exactly the second field's name, so Upper gets 2. "NAME" equals neither, so it goes
  // to Lower, which is declared first, and gives it 3.
  ASSERT_TRUE(decode(R"({"Name":2,"NAME":3})", two));
  EXPECT_EQ(two.Lower, 3);
  EXPECT_EQ(two.Upper, 2);
}

TEST(Reader, LastDuplicateWinsAndNullKeepsOrClears) {
  LoginRequest request;
  request.Code = "kept";
  request.Count = 9;
  // Null leaves the plain fields as they were, so Code is still "kept", while the second count
  // replaces the first.
  ASSERT_TRUE(decode(R"({"count":1,"count":2,"code":null,"flag":null,"direction":4})", request));
  EXPECT_EQ(request.Code, "kept");
  EXPECT_EQ(request.Count, 2);
  EXPECT_EQ(request.Direction, 4);
  // Decoding again into the same record: null empties the optional that held 4, and fields without
  // a key are not reset.
  ASSERT_TRUE(decode(R"({"direction":null,"ids":[7,8]})", request));
  EXPECT_EQ(request.Direction, std::nullopt);
  EXPECT_EQ(request.Ids, (std::vector<std::uint32_t>{7, 8}));
  // A top-level null is a successful read that leaves the whole record alone.
  ASSERT_TRUE(decode("null", request));
  EXPECT_EQ(request.Code, "kept");
}

TEST(Reader, RawJsonKeepsTheExactText) {
  // Spaces inside the value are kept, and those around it are not: "-0.0e+1 ," gives "-0.0e+1".
  // Escapes and number spellings also stay as written. A null is kept as the text null, while a
  // missing key leaves the text empty.
  const struct {
    std::string body;
    std::string raw;
  } cases[] = {
      {R"({"role_ids": [1,  2 ,3] })", "[1,  2 ,3]"},
      {R"({"role_ids":{"b" : 1.50, "a":"\u00e9"}})", R"({"b" : 1.50, "a":"\u00e9"})"},
      {R"({"role_ids":"text"})", R"("text")"},
      {R"({"role_ids":-0.0e+1 , "code":"x"})", "-0.0e+1"},
      {R"({"role_ids":null})", "null"},
      {R"({"code":"x"})", ""},
  };
  for (const auto& c : cases) {
    LoginRequest request;
    ASSERT_TRUE(decode(c.body, request)) << c.body;
    EXPECT_EQ(request.RoleIds.text, c.raw) << c.body;
  }
}

// Raw JSON is written again as it was read; invalid UTF-8 kept in it would make every reply
// that carries it fail.
TEST(Reader, RawJsonMendsInvalidUtf8AsTheReplacementCharacter) {
  LoginRequest request;
  // Each of the two stray bd bytes gets its own replacement character, the complete sequence e4 bd
  // a0 is kept, and the c3 cut off by the quote is replaced without swallowing that quote.
  ASSERT_TRUE(decode("{\"role_ids\": [\"a\xbd\xbd\", \"\xe4\xbd\xa0\xc3\"]}", request));
  EXPECT_EQ(request.RoleIds.text, "[\"a\xEF\xBF\xBD\xEF\xBF\xBD\", \"\xe4\xbd\xa0\xEF\xBF\xBD\"]");
  EXPECT_TRUE(encode(request).has_value());
}

TEST(Reader, OnlyTheFirstValueIsRead) {
  LoginRequest request;
  // Whatever follows the first complete value is not checked, not even for syntax.
  ASSERT_TRUE(decode(" {\"code\":\"a\"} trailing {garbage", request));
  EXPECT_EQ(request.Code, "a");
  Small small;
  // The second object is not read, so Tiny stays 1.
  ASSERT_TRUE(decode(R"({"tiny":1}{"tiny":2})", small));
  EXPECT_EQ(small.Tiny, 1);
}

TEST(Reader, StringsResolveEscapesAndReplaceInvalidUtf8) {
  LoginRequest request;
  ASSERT_TRUE(decode(R"({"code":"a\"b\\c\u00e9\ud83d\ude00\n"})", request));
  EXPECT_EQ(request.Code, "a\"b\\c\u00e9\U0001F600\n");
  ASSERT_TRUE(decode("{\"code\":\"x\xffy\"}", request));
  EXPECT_EQ(request.Code, "x\uFFFDy");
}

TEST(Reader, ALoneSurrogateEscapeReadsAsTheReplacementCharacter) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(a\ud800b)",
       "a\xEF\xBF\xBD"
       "b"},                          // leading, alone
      {R"(\udc00)", "\xEF\xBF\xBD"},  // trailing, alone
      {R"(\ud800\u0041)",
       "\xEF\xBF\xBD"
       "A"},                                                      // leading before a non-surrogate
      {R"(\udbff)", "\xEF\xBF\xBD"},                              // at the end of the string
      {R"(\ud83d\ude00\ud83d)", "\xF0\x9F\x98\x80\xEF\xBF\xBD"},  // a pair, then a lone half
      {R"(\\ud800)", "\\ud800"},                                  // an escaped backslash, no escape
  };
  for (const auto& [escaped, text] : cases) {
    LoginRequest request;
    ASSERT_TRUE(decode(R"({"code":")" + escaped + R"("})", request)) << escaped;
    EXPECT_EQ(request.Code, text) << escaped;
  }
  LoginRequest raw;
  ASSERT_TRUE(decode(R"({"role_ids":["\ud800"],"code":"\udfff"})", raw));
  EXPECT_EQ(raw.RoleIds.text, R"(["\ufffd"])");
}

TEST(Reader, EmbeddedFieldsReadAsTheOuterRecordsAndNestedRecordsAsObjects) {
  Outer outer;
  // The top-level user_id lands in the embedded Base, and the one inside "info", matched without
  // regard to case, lands in Info.
  ASSERT_TRUE(decode(R"({"user_id":5,"info":{"USER_ID":6}})", outer));
  EXPECT_EQ(outer.Base.UserId, 5);
  EXPECT_EQ(outer.Info.UserId, 6);
  // The error path starts with the outer record's name and adds each key on the way down, without
  // naming Inner.
  EXPECT_EQ(failure(R"({"info":{"user_id":"x"}})", Outer{}),
            "json: cannot unmarshal string into field Outer.info.user_id of type int32");
}

TEST(Reader, DeepNestingIsRefusedNotOverflowed) {
  // Far more levels than the reader accepts; following them all by recursion could exhaust the
  // stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string refused = "invalid character '[' exceeded max depth";
  // The limit must hold on each path: inside a typed list, inside raw JSON and at the top level.
  // In the first and last, an array is also the wrong kind for its target, yet the depth error is
  // the one returned.
  EXPECT_EQ(failure(R"({"ids":)" + deep + "}", LoginRequest{}), refused);
  EXPECT_EQ(failure(R"({"role_ids":)" + deep + "}", LoginRequest{}), refused);
  EXPECT_EQ(failure(deep, LoginRequest{}), refused);
  // The object around the value takes one level, so kMaxJsonDepth - 1 arrays reach the limit
  // exactly and must still be accepted, even under a key that is skipped.
  const std::string allowed =
      std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth - 1, ']');
  EXPECT_EQ(failure(R"({"unknown":)" + allowed + "}", LoginRequest{}), "ok");
}

}  // namespace
}  // namespace vantro::json
