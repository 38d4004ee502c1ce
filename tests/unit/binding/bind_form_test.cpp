/*
 * Checks how text from query strings, form values and path parameters becomes typed struct fields,
 * and the exact error text when it does not. Each struct here has a describe overload that ties
 * its members to request names, time layouts and rules. bind_query, bind_form and bind_uri fill a
 * struct through that description and return a result that is true on success or carries the error
 * text. Text that cannot be converted is reported alone, while rule failures give one line per
 * field. The cases with times run in a fixture that fixes the time zone first.
 */
#include "server/binding/bind_form.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace vantro::server::binding {
namespace {

namespace json = vantro::json;

struct ListParam {
  Time StartTime = kZeroTime;
  Time StopTime = kZeroTime;
  // Optional, so that a missing role_id can be told from role_id=0: the first fails min, the
  // second passes.
  std::optional<std::int32_t> RoleId;
};
// gtfield names the struct member StartTime, not the request name start_time, and asks for a
// strictly later time, so two equal times fail.
constexpr auto describe(json::Type<ListParam>) {
  return json::record("ListParam",
                      json::field("StartTime", &ListParam::StartTime)
                          .form("start_time")
                          .time_format(json::kDateTimeLayout)
                          .binding("required"),
                      json::field("StopTime", &ListParam::StopTime)
                          .form("stop_time")
                          .time_format(json::kDateTimeLayout)
                          .binding("required,gtfield=StartTime"),
                      json::field("RoleId", &ListParam::RoleId).form("role_id").binding("min=0"));
}

struct DeleteCommentURI {
  std::uint64_t PostId = 0;
  std::uint64_t CommentId = 0;
};
// min=1 only has to catch 0. A text such as -1 never reaches the rule, because parsing it as an
// unsigned number already fails.
constexpr auto describe(json::Type<DeleteCommentURI>) {
  return json::record(
      "DeleteCommentURI",
      json::field("PostId", &DeleteCommentURI::PostId).uri("post_id").binding("min=1"),
      json::field("CommentId", &DeleteCommentURI::CommentId).uri("comment_id").binding("min=1"));
}

struct DownloadURI {
  std::string FileId;
};
// len=32 tests the length alone; nothing in this description limits which characters the id may
// hold.
constexpr auto describe(json::Type<DownloadURI>) {
  return json::record("DownloadURI",
                      json::field("FileId", &DownloadURI::FileId).uri("file_id").binding("len=32"));
}

struct Everything {
  std::string Text;
  bool Flag = false;
  std::int8_t Tiny = 0;
  std::uint32_t Count = 0;
  double Ratio = 0;
  std::vector<std::int64_t> Ids;
  // Starts non-empty so that a write by the binder would show.
  std::string NotBound = "kept";
};
// NotBound has a JSON name but no form name, and that JSON name equals the form name of Text. A
// binder that fell back on JSON names would overwrite "kept" with the value of text. No field has
// a rule, so each failure with this struct comes from conversion.
constexpr auto describe(json::Type<Everything>) {
  return json::record("Everything", json::field("Text", &Everything::Text).form("text"),
                      json::field("Flag", &Everything::Flag).form("flag"),
                      json::field("Tiny", &Everything::Tiny).form("tiny"),
                      json::field("Count", &Everything::Count).form("count"),
                      json::field("Ratio", &Everything::Ratio).form("ratio"),
                      json::field("Ids", &Everything::Ids).form("id"),
                      json::field("NotBound", &Everything::NotBound).json("text"));
}

// Puts the process in a zone eight hours ahead of UTC, so that the expected Unix seconds do not
// depend on the machine. tzset follows setenv because the C library has to read TZ again before
// local times are converted.
class ShanghaiTime : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
  }
};

// Binds into a new T on each call, so no case sees values left by another. Success becomes "ok",
// which lets a table compare both outcomes as plain strings.
template <class T>
std::string query_failure(std::string_view query) {
  T out;
  const auto result = bind_query(query, out);
  return result ? "ok" : result.error();
}

TEST_F(ShanghaiTime, QueryTimesAreLocalTimeText) {
  // The two times write their space differently, as + and as %20; both have to decode to the space
  // that the layout expects.
  ListParam param;
  ASSERT_TRUE(bind_query("start_time=2024-05-01+13:07:09&stop_time=2024-05-01%2013:07:10&role_id=3",
                         param));
  EXPECT_EQ(param.StartTime, from_local({2024, 5, 1, 13, 7, 9, 0, 0}));
  EXPECT_EQ(unix_seconds(param.StartTime), 1714540029);  // 05:07:09 UTC
  EXPECT_EQ(param.StopTime - param.StartTime, std::chrono::seconds(1));
  EXPECT_EQ(param.RoleId, 3);
}

TEST_F(ShanghaiTime, ListParamFailures) {
  // A valid pair one day apart, so a case that appends a role_id can fail on that value alone.
  const std::string ok_times = "start_time=2024-05-01+00:00:00&stop_time=2024-05-02+00:00:00";
  // An empty role_id is bound as 0 and passes, while an absent one fails min. 2147483648 is one
  // more than an int32 holds. For times, the message quotes the rest of the text from where the
  // layout stops fitting: "2024-05-01" ends where a space is due, so the rest is "". An empty
  // start_time counts as the zero time and fails required. With both times missing, StopTime
  // reports required and not gtfield as well, since a field stops at its first failing rule.
  const struct {
    std::string query;
    std::string want;
  } cases[] = {
      {ok_times + "&role_id=0", "ok"},
      {ok_times + "&role_id=", "ok"},
      {ok_times,
       "Key: 'ListParam.RoleId' Error:Field validation for 'RoleId' failed on the 'min' tag"},
      {ok_times + "&role_id=-1",
       "Key: 'ListParam.RoleId' Error:Field validation for 'RoleId' failed on the 'min' tag"},
      {ok_times + "&role_id=abc", R"(parsing "abc": invalid syntax)"},
      {ok_times + "&role_id=2147483648", R"(parsing "2147483648": value out of range)"},
      {"start_time=2024-05-01T13:07:09&stop_time=2024-05-02+00:00:00&role_id=0",
       R"(parsing time "2024-05-01T13:07:09" as "2006-01-02 15:04:05": cannot parse "T13:07:09" as " ")"},
      {"start_time=2024-05-01&stop_time=2024-05-02+00:00:00&role_id=0",
       R"(parsing time "2024-05-01" as "2006-01-02 15:04:05": cannot parse "" as " ")"},
      {"start_time=2024-05-01+00:00:00&stop_time=2024-05-01+00:00:00&role_id=0",
       "Key: 'ListParam.StopTime' Error:Field validation for 'StopTime' failed on the 'gtfield' "
       "tag"},
      {"stop_time=2024-05-01+00:00:00&start_time=&role_id=0",
       "Key: 'ListParam.StartTime' Error:Field validation for 'StartTime' failed on the "
       "'required' tag"},
      {"role_id=0",
       "Key: 'ListParam.StartTime' Error:Field validation for 'StartTime' failed on the "
       "'required' tag\nKey: 'ListParam.StopTime' Error:Field validation for 'StopTime' failed "
       "on the 'required' tag"},
  };
  for (const auto& c : cases) EXPECT_EQ(query_failure<ListParam>(c.query), c.want) << c.query;
}

TEST(BindText, NumbersFlagsTextsAndLists) {
  Everything out;
  // A single-valued field takes the first of repeated values, so "second" is ignored, while the
  // vector collects each id in order. An empty count gives 0, -128 is the lowest int8, and
  // %2B1.5e1 decodes to +1.5e1, which is 15.
  ASSERT_TRUE(
      bind_query("text=a+b%20c%2B&flag=True&tiny=-128&count=&ratio=%2B1.5e1&id=3&id=-4&"
                 "text=second",
                 out));
  EXPECT_EQ(out.Text, "a b c+");
  EXPECT_TRUE(out.Flag);
  EXPECT_EQ(out.Tiny, -128);
  EXPECT_EQ(out.Count, 0u);
  EXPECT_EQ(out.Ratio, 15.0);
  EXPECT_EQ(out.Ids, (std::vector<std::int64_t>{3, -4}));
  EXPECT_EQ(out.NotBound, "kept");

  // Signed numbers accept a leading plus, unsigned ones refuse both signs. The plus has to arrive
  // as %2B: tiny=+1 decodes to " 1" and fails on the space. 128 and 4294967296 are each one above
  // the largest value of their field. Messages quote the decoded text with control characters
  // escaped, so x%0A appears as x followed by a backslash and n.
  const struct {
    std::string query;
    std::string want;
  } cases[] = {
      {"flag=yes", R"(parsing "yes": invalid syntax)"},
      {"tiny=128", R"(parsing "128": value out of range)"},
      {"tiny=%2B7", "ok"},
      {"tiny=%2B-1", R"(parsing "+-1": invalid syntax)"},
      {"count=-1", R"(parsing "-1": invalid syntax)"},
      {"count=%2B1", R"(parsing "+1": invalid syntax)"},
      {"tiny=+1", R"(parsing " 1": invalid syntax)"},
      {"count=1x", R"(parsing "1x": invalid syntax)"},
      {"count=4294967296", R"(parsing "4294967296": value out of range)"},
      {"ratio=1e999", R"(parsing "1e999": value out of range)"},
      {"ratio=one", R"(parsing "one": invalid syntax)"},
      {"id=1&id=x%0A", "parsing \"x\\n\": invalid syntax"},
  };
  for (const auto& c : cases) EXPECT_EQ(query_failure<Everything>(c.query), c.want) << c.query;
}

TEST(BindText, MalformedEscapesFailFormsButAreSkippedInQueries) {
  Everything out;
  // The pair with the bad escape is dropped on its own. The text=fine after it then becomes the
  // first text value, and tiny is still bound.
  ASSERT_TRUE(bind_query("text=bad%zz&tiny=5&text=fine", out));
  EXPECT_EQ(out.Text, "fine");
  EXPECT_EQ(out.Tiny, 5);

  Everything form;
  // The same kind of bad escape in the query text makes bind_form fail as a whole instead of
  // dropping the pair.
  const auto failed = bind_form("tiny=5&text=bad%zz", {}, form);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), R"(invalid URL escape "%zz")");
  // The message quotes the percent sign and at most two characters after it, fewer when the text
  // ends. In a%=1 the name is cut off at the equals sign before decoding, so only "%" is left to
  // quote.
  EXPECT_EQ(bind_form("text=%2", {}, form).error(), R"(invalid URL escape "%2")");
  EXPECT_EQ(bind_form("a%=1", {}, form).error(), R"(invalid URL escape "%")");
}

TEST(BindText, FormBodyValuesComeBeforeQueryValues) {
  Everything out;
  // The first argument is the query text, the second the values already read from the body. Both
  // hold text and the body's value wins; tiny is only in the query and is taken from there.
  ASSERT_TRUE(bind_form("text=from-query&tiny=2", {{"text", {"from-body"}}}, out));
  EXPECT_EQ(out.Text, "from-body");
  EXPECT_EQ(out.Tiny, 2);
}

TEST(BindText, PathParametersAreTakenAsTheyCame) {
  // 18446744073709551615 is the largest uint64 and passes; one more is out of range. The failing
  // cases keep comment_id valid, so the error can only come from post_id.
  const struct {
    PathParams params;
    std::string want;
  } cases[] = {
      {{{"post_id", "1"}, {"comment_id", "18446744073709551615"}}, "ok"},
      {{{"post_id", "0"}, {"comment_id", "1"}},
       "Key: 'DeleteCommentURI.PostId' Error:Field validation for 'PostId' failed on the 'min' "
       "tag"},
      {{{"post_id", "abc"}, {"comment_id", "1"}}, R"(parsing "abc": invalid syntax)"},
      {{{"post_id", "-1"}, {"comment_id", "1"}}, R"(parsing "-1": invalid syntax)"},
      {{{"post_id", "18446744073709551616"}, {"comment_id", "1"}},
       R"(parsing "18446744073709551616": value out of range)"},
  };
  for (const auto& c : cases) {
    DeleteCommentURI uri;
    const auto result = bind_uri(c.params, uri);
    EXPECT_EQ(result ? "ok" : result.error(), c.want);
  }
  DownloadURI download;
  EXPECT_TRUE(bind_uri({{"file_id", "0123456789abcdef0123456789abcdef"}}, download));
  // No percent decoding happens here: a%20b stays five characters long and fails len=32.
  EXPECT_EQ(
      bind_uri({{"file_id", "a%20b"}}, download).error(),
      "Key: 'DownloadURI.FileId' Error:Field validation for 'FileId' failed on the 'len' tag");
  // Values are stored before the rules run, so after a rule failure the struct still holds the
  // refused value. Callers must look at the result before using the struct.
  EXPECT_EQ(download.FileId, "a%20b");
}

}  // namespace
}  // namespace vantro::server::binding
