/*
 * Checks the plain text form that default_text gives to records, lists, maps, optional values and
 * type-erased values. The records carry describe functions that list their fields in order, and
 * the expected texts show values in that order, without field names, inside braces.
 */
#include "json/default_text.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/any.hpp"

namespace vantro::json {
namespace {

// Embedded in Post below, where it prints as a nested pair of braces.
struct Base {
  std::int32_t ID = 0;
  std::optional<Time> DeletedAt;
};
constexpr auto describe(Type<Base>) {
  return record("Base", field("ID", &Base::ID), field("DeletedAt", &Base::DeletedAt));
}

struct HistoryRequest {
  std::int32_t RoleId = 0;
  Time StartTime = kZeroTime;
  std::optional<std::int64_t> Direction;
  std::string Message;
};
constexpr auto describe(Type<HistoryRequest>) {
  return record("HistoryRequest", field("RoleId", &HistoryRequest::RoleId),
                field("StartTime", &HistoryRequest::StartTime),
                field("Direction", &HistoryRequest::Direction),
                field("Message", &HistoryRequest::Message));
}

struct Post {
  Base Model;
  std::string Title;
  RawJson RoleIds;
};
constexpr auto describe(Type<Post>) {
  return record("Post", embed("Base", &Post::Model), field("Title", &Post::Title),
                field("RoleIds", &Post::RoleIds));
}

TEST(DefaultText, RecordsListsMapsAndAbsentValues) {
  // Fixes the process's time zone before from_local is called, so the printed clock time is the
  // one passed in.
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  HistoryRequest request{7, from_local({2024, 5, 1, 13, 7, 9, 0, 0}), std::nullopt, "hi there"};
  EXPECT_EQ(default_text(request), "{7 2024-05-01 13:07:09 <nil> hi there}");
  // A present zero prints as 0, unlike an absent value, which prints as <nil>.
  request.Direction = 0;
  EXPECT_EQ(default_text(request), "{7 2024-05-01 13:07:09 0 hi there}");

  EXPECT_EQ(default_text(std::vector<std::int32_t>{1, 2, 3}), "[1 2 3]");
  EXPECT_EQ(default_text(std::vector<std::uint64_t>{}), "[]");
  // Eight-bit integers must print as numbers: 65 stays 65 and does not become the letter A.
  EXPECT_EQ(default_text(std::vector<std::int8_t>{-1, 65}), "[-1 65]");
  EXPECT_EQ(default_text(std::map<std::string, int>{{"b", 2}, {"a", 1}}), "map[a:1 b:2]");
  EXPECT_EQ(default_text(Post{{3, std::nullopt}, "t", {"[1, 2]"}}), "{{3 <nil>} t [1, 2]}");
  // Bytes print as a list of byte values, not as text.
  EXPECT_EQ(default_text(Bytes{"hi"}), "[104 105]");
  EXPECT_EQ(default_text(true), "true");
}

TEST(DefaultText, AnyShowsWhatItHolds) {
  EXPECT_EQ(default_text(Any()), "<nil>");
  EXPECT_EQ(default_text(Any(std::vector<std::string>{"a", "b"})), "[a b]");
}

}  // namespace
}  // namespace vantro::json
