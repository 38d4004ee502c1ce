#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/any.hpp"

namespace vantro::json {
namespace {

using namespace std::chrono_literals;

// Times are written in the local zone; a zone other than UTC makes a UTC slip show.
class ShanghaiTime : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
  }
};

Time local(int y, int mo, int d, int h, int mi, int s) {
  return from_local({y, mo, d, h, mi, s, 0, 0});
}

struct ReplyData {
  std::int64_t Status = 200;
  std::string Message;
  Any Data;
};
constexpr auto describe(Type<ReplyData>) {
  return record("ReplyData", field("Status", &ReplyData::Status).json("status"),
                field("Message", &ReplyData::Message).json("message"),
                field("Data", &ReplyData::Data).json("data"));
}

struct Note {
  std::string Text;
};
constexpr auto describe(Type<Note>) {
  return record("Note", field("Text", &Note::Text).json("text"));
}

struct BaseModel {
  std::uint64_t ID = 0;
  Time CreatedAt = kZeroTime;
  std::optional<Time> DeletedAt;
};
constexpr auto describe(Type<BaseModel>) {
  return record("BaseModel", field("ID", &BaseModel::ID), field("CreatedAt", &BaseModel::CreatedAt),
                field("DeletedAt", &BaseModel::DeletedAt));
}

struct StoredFile {
  BaseModel Base;
  std::string UUID;
  Bytes FileContent;
};
constexpr auto describe(Type<StoredFile>) {
  return record("File", embed("BaseModel", &StoredFile::Base), field("UUID", &StoredFile::UUID),
                field("FileContent", &StoredFile::FileContent));
}

struct PostInfo {
  std::uint64_t PostId = 0;
  std::int32_t UserId = 0;
  bool IsLike = false;
  RawJson RoleIds;
  std::vector<Note> Notes;
  std::optional<std::vector<Note>> MaybeNotes;
  std::optional<std::int64_t> Count;
};
constexpr auto describe(Type<PostInfo>) {
  return record("PostInfo", field("PostId", &PostInfo::PostId).json("post_id"),
                field("UserId", &PostInfo::UserId).json("user_id"),
                field("IsLike", &PostInfo::IsLike).json("is_like"),
                field("RoleIds", &PostInfo::RoleIds).json("role_ids"),
                field("Notes", &PostInfo::Notes).json("notes"),
                field("MaybeNotes", &PostInfo::MaybeNotes).json("maybe_notes"),
                field("Count", &PostInfo::Count).json("count"));
}

std::string encoded(const auto& value) {
  auto text = encode(value);
  EXPECT_TRUE(text.has_value()) << text.error();
  return text.value_or("");
}

TEST(Writer, EnvelopeWithoutDataIsStatusMessageNull) {
  EXPECT_EQ(encoded(ReplyData{}), R"({"status":200,"message":"","data":null})");
}

TEST(Writer, EnvelopeCarriesAnyReplyRecordOrList) {
  ReplyData with_record{200, "", Note{"<b>hi</b> & bye"}};
  EXPECT_EQ(
      encoded(with_record),
      R"({"status":200,"message":"","data":{"text":"\u003cb\u003ehi\u003c/b\u003e \u0026 bye"}})");
  ReplyData with_list{400, "bad", std::vector<Note>{{"a"}, {"b"}}};
  EXPECT_EQ(encoded(with_list),
            R"({"status":400,"message":"bad","data":[{"text":"a"},{"text":"b"}]})");
  ReplyData with_null{200, "", nullptr};
  EXPECT_EQ(encoded(with_null), R"({"status":200,"message":"","data":null})");
}

TEST(Writer, TextEscapes) {
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"<b>", R"("\u003cb\u003e")"},
      {"a&b", R"("a\u0026b")"},
      {"line\u2028para\u2029", R"("line\u2028para\u2029")"},
      {"bad \xff byte", "\"bad \xEF\xBF\xBD byte\""},
      {"quote \" slash \\ tab \t nl \n", R"("quote \" slash \\ tab \t nl \n")"},
      {std::string("nul \0 bell \x07", 12), R"("nul \u0000 bell \u0007")"},
      {"中文", "\"中文\""},
  };
  for (const auto& c : cases) EXPECT_EQ(encoded(c.text), c.want) << c.text;
}

TEST(Writer, OptionalValuesAndListsNullVersusEmpty) {
  PostInfo post;
  EXPECT_EQ(encoded(post), R"({"post_id":0,"user_id":0,"is_like":false,"role_ids":null,"notes":[],)"
                           R"("maybe_notes":null,"count":null})");
  post.MaybeNotes.emplace();
  post.Count = 0;
  post.IsLike = true;
  post.PostId = std::numeric_limits<std::uint64_t>::max();
  post.UserId = std::numeric_limits<std::int32_t>::min();
  EXPECT_EQ(encoded(post),
            R"({"post_id":18446744073709551615,"user_id":-2147483648,"is_like":true,)"
            R"("role_ids":null,"notes":[],"maybe_notes":[],"count":0})");
}

TEST(Writer, RawJsonLosesOnlyInsignificantWhitespace) {
  const struct {
    std::string raw;
    std::string want;
  } cases[] = {
      {"[1, 2,\n 3]", "[1,2,3]"},
      {" { \"a b\" : [ \"x  y\" , null ] } ", R"({"a b":["x  y",null]})"},
      {R"(["esc \" ] ", "<b>&"])", R"(["esc \" ] ","\u003cb\u003e\u0026"])"},
      {"1.50", "1.50"},
      {"null", "null"},
      {"\t\"\\u00e9 \"\r\n", R"("\u00e9 ")"},
      {R"(["a\\<b", "\"&"])", R"(["a\\\u003cb","\"\u0026"])"},
      {"\"\xE2\x80\xA8\xE2\x80\xA9\"", R"("\u2028\u2029")"},
      {R"(["\ud800"])", R"(["\ud800"])"},
  };
  for (const auto& c : cases) {
    PostInfo post;
    post.RoleIds.text = c.raw;
    const std::string text = encoded(post);
    EXPECT_NE(text.find("\"role_ids\":" + c.want + ","), std::string::npos)
        << c.raw << " -> " << text;
  }
}

TEST_F(ShanghaiTime, TimesAreRfc3339WithLocalOffset) {
  const Time t = local(2024, 5, 1, 13, 7, 9);
  EXPECT_EQ(encoded(t), R"("2024-05-01T13:07:09+08:00")");
  EXPECT_EQ(encoded(t + 500ms), R"("2024-05-01T13:07:09.5+08:00")");
  EXPECT_EQ(encoded(t + 123456us), R"("2024-05-01T13:07:09.123456+08:00")");
  EXPECT_EQ(encoded(std::optional<Time>{}), "null");
}

TEST_F(ShanghaiTime, EmbeddedRecordFieldsAreWrittenAsTheOuterRecords) {
  StoredFile file;
  file.Base.ID = 3;
  file.Base.CreatedAt = local(2024, 5, 1, 0, 0, 0);
  file.UUID = "0123456789abcdef0123456789abcdef";
  file.FileContent.data = "hi!?";
  EXPECT_EQ(encoded(file),
            R"({"ID":3,"CreatedAt":"2024-05-01T00:00:00+08:00","DeletedAt":null,)"
            R"("UUID":"0123456789abcdef0123456789abcdef","FileContent":"aGkhPw=="})");
  file.Base.DeletedAt = local(2024, 5, 2, 0, 0, 0);
  EXPECT_NE(encoded(file).find(R"("DeletedAt":"2024-05-02T00:00:00+08:00")"), std::string::npos);
}

TEST(Writer, BytesAreStandardBase64WithPadding) {
  const struct {
    std::string data;
    std::string want;
  } cases[] = {
      {"", R"("")"},
      {"f", R"("Zg==")"},
      {"fo", R"("Zm8=")"},
      {"foo", R"("Zm9v")"},
      {"foob", R"("Zm9vYg==")"},
      {"fooba", R"("Zm9vYmE=")"},
      {"foobar", R"("Zm9vYmFy")"},
      {"\xfb\xff\xbf", R"("+/+/")"},
  };
  for (const auto& c : cases) EXPECT_EQ(encoded(Bytes{c.data}), c.want) << c.data;
}

TEST(Writer, MapKeysAreSortedAsTexts) {
  const std::map<std::string, int> by_name{{"b", 2}, {"a", 1}, {"B", 0}};
  EXPECT_EQ(encoded(by_name), R"({"B":0,"a":1,"b":2})");
  const std::map<std::uint64_t, std::vector<int>> by_id{{9, {}}, {10, {1}}, {-1ULL, {2, 3}}};
  EXPECT_EQ(encoded(by_id), R"({"10":[1],"18446744073709551615":[2,3],"9":[]})");
  EXPECT_EQ(encoded(std::map<std::string, int>{}), "{}");
}

TEST(Writer, ValuesWithoutJsonFormFailTheEncoding) {
  PostInfo post;
  post.RoleIds.text = "[1,";
  const auto bad_raw = encode(ReplyData{200, "", post});
  ASSERT_FALSE(bad_raw.has_value());
  EXPECT_NE(bad_raw.error().find("invalid raw JSON"), std::string::npos) << bad_raw.error();
  post.RoleIds.text = "[1] [2]";
  EXPECT_EQ(encode(post).error(),
            "json: invalid raw JSON value: invalid character '[' after top-level value");
  post.RoleIds.text = "\"\xff\"";
  EXPECT_FALSE(encode(post).has_value());
  EXPECT_FALSE(encode(std::numeric_limits<double>::quiet_NaN()).has_value());
  EXPECT_FALSE(encode(std::vector<double>{1, std::numeric_limits<double>::infinity()}).has_value());
  EXPECT_EQ(encoded(std::vector<double>{0.5, -2, 1e21}), "[0.5,-2,1e+21]");
}

TEST(Writer, AnyCopiesShareOneUnchangingValue) {
  Any data = std::vector<int>{1, 2};
  const Any copy = data;
  data = Note{"x"};
  EXPECT_EQ(encoded(copy), "[1,2]");
  EXPECT_EQ(encoded(data), R"({"text":"x"})");
  EXPECT_FALSE(Any().has_value());
  EXPECT_EQ(encoded(Any("<literal>")), R"("\u003cliteral\u003e")");
}

}  // namespace
}  // namespace vantro::json
