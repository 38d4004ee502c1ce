// Renaming and choosing an avatar, through the real server and a real database. The two
// changes behave alike, so each test runs for both.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "api/api_fixture.hpp"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// One of the two profile changes.
struct ProfileChange {
  // Also serves as the suffix of the test's name, so it must be unique and hold only letters,
  // digits or underscores.
  std::string name;
  std::string path;
  std::string key;     // the body's key, and the reply's and the column's
  std::string record;  // the request record and its field
  std::string field;
  std::string trace;    // the trace line's text before its arguments
  std::string failure;  // the message of a failed update
  // Counted in characters, not bytes: 64 copies of "名" take 192 bytes in UTF-8 and still fit a
  // width of 64.
  int column_width = 0;
};

// GoogleTest finds this by argument-dependent lookup and prints the short name in failures instead
// of a dump of the struct's bytes.
void PrintTo(const ProfileChange& change, std::ostream* out) {
  *out << change.name;
}

const ProfileChange kRename{.name = "Rename",
                            .path = "/api/users/username",
                            .key = "username",
                            .record = "ChangeUsernameRequest",
                            .field = "Username",
                            .trace = "修改用户名",
                            .failure = "更新用户名称失败",
                            .column_width = 64};
const ProfileChange kAvatar{.name = "Avatar",
                            .path = "/api/users/avatar_id",
                            .key = "avatar_id",
                            .record = "ChangeAvatarIdRequest",
                            .field = "AvatarId",
                            .trace = "修改用户头像",
                            .failure = "更新用户头像失败",
                            .column_width = 32};

class ProfileChangeTest : public vantro::testing::ApiTest,
                          public ::testing::WithParamInterface<ProfileChange> {
 protected:
  // Logs in a user with a random code and openid, so each test edits a row of its own and the
  // tests can run in any order.
  void SetUp() override {
    ApiTest::SetUp();
    // A fatal failure in the base set-up only returns from that function, so without this check
    // the login would run on a half-built world.
    if (HasFatalFailure()) return;
    caller_ = world().login("code-" + vantro::testing::random_suffix(),
                            "openid-" + vantro::testing::random_suffix());
  }

  const vantro::testing::LoggedIn& caller() const { return caller_; }

  vantro::testing::HttpResponse change(const std::string& body) {
    return client().put(GetParam().path, body, vantro::testing::authorization(caller_.token));
  }

  // Serializing instead of formatting keeps quotes and other special characters in the value valid
  // JSON.
  std::string change_body(std::string_view value) const {
    return boost::json::serialize(boost::json::object{{GetParam().key, value}});
  }

  // Columns of the caller's row, tab-separated.
  std::string row(std::string_view columns) const {
    // The query has no deleted_at condition, so it also reads the row of a soft-deleted caller.
    // The text ends with a newline, which is why the comparisons below append one.
    return database().admin(
        fmt::format("SELECT {} FROM `user` WHERE id = {}", columns, caller_.user_id));
  }

 private:
  // The profile in here is as it was at login. Tests use it as the baseline for what must stay
  // unchanged.
  vantro::testing::LoggedIn caller_;
};

// Checks the reply, the stored row and the log of one successful change. The tags and persona are
// written behind the service's back after login, so a reply built from older data would lack them.
TEST_P(ProfileChangeTest, AnswersTheFreshProfileAndMovesUpdatedAt) {
  const ProfileChange& change_kind = GetParam();
  // The old updated_at makes its move visible even when the whole test runs within one second.
  // Doubled braces are fmt's escape for single ones.
  database().admin(fmt::format(
      "UPDATE `user` SET tags = '{{\"hobby\":[\"猫\"]}}', persona = '{{\"tone\":\"<soft>\"}}', "
      "updated_at = '2020-01-01 00:00:00' WHERE id = {}",
      caller().user_id));
  // The outer spaces and the HTML characters must survive untouched, which shows that the name is
  // neither trimmed nor stored in escaped form.
  const std::string value = change_kind.key == "username" ? " 新名字 <b>& " : "0123456789abcdef";
  const std::size_t mark = world().log_mark();
  // Taken before and after the request, the two times bracket the moment of the update.
  const std::string before = vantro::testing::local_now_text();
  const vantro::testing::HttpResponse response = change(change_body(value));
  const std::string after = vantro::testing::local_now_text();

  const boost::json::value data = vantro::testing::success_data(response);
  ASSERT_TRUE(data.is_object()) << response.body;
  ASSERT_EQ(data.as_object().size(), 1u);
  const boost::json::value& info = data.at("user_info");
  // Starting from the login's profile and replacing just three fields makes the comparison fail if
  // another field changes or goes missing.
  boost::json::object expected = caller().user_info.as_object();
  expected[change_kind.key] = value;
  expected["tags"] = R"({"hobby":["猫"]})";
  expected["persona"] = R"({"tone":"<soft>"})";
  EXPECT_EQ(info, boost::json::value(expected));
  EXPECT_NE(response.body.find(R"(\u003csoft\u003e)"), std::string::npos) << response.body;

  EXPECT_EQ(row(change_kind.key), value + "\n");
  // The first 19 characters are "YYYY-MM-DD HH:MM:SS", without a fraction or the newline. At this
  // fixed width, comparing text is the same as comparing times.
  const std::string updated_at = row("updated_at").substr(0, 19);
  EXPECT_GE(updated_at, before);
  EXPECT_LE(updated_at, after);
  EXPECT_EQ(row("created_at"), vantro::testing::text_of(caller().user_info, "created_at") + "\n");

  const std::string log = world().log_since(mark);
  // In the format string "{{{}}}" is a literal brace, the argument and a closing brace, so the
  // avatar's line ends in "{0123456789abcdef}".
  EXPECT_THAT(vantro::testing::server_messages(log, "trace"),
              Contains(fmt::format("{}，userId:{},请求参数:{{{}}}", change_kind.trace,
                                   caller().user_id, value)));
  EXPECT_THAT(vantro::testing::server_messages(log, "error"), IsEmpty());
}

// Columns that hold NULL read as zero values: the zero time, empty JSON texts.
TEST_P(ProfileChangeTest, NullColumnsAnswerAsZeroValues) {
  database().admin(
      fmt::format("UPDATE `user` SET created_at = NULL, tags = NULL, persona = NULL WHERE id = {}",
                  caller().user_id));
  const boost::json::value data = vantro::testing::success_data(change(change_body("zeroes")));
  ASSERT_TRUE(data.is_object());
  const boost::json::value& info = data.at("user_info");
  EXPECT_EQ(vantro::testing::text_of(info, "created_at"), "0001-01-01 00:00:00");
  EXPECT_EQ(vantro::testing::text_of(info, "tags"), "");
  EXPECT_EQ(vantro::testing::text_of(info, "persona"), "");
}

// Each refused body must leave the row, the error log and the change's trace line untouched, so
// the refusal has to come before any of that work.
TEST_P(ProfileChangeTest, BadBodiesAnswer400AndChangeNothing) {
  const ProfileChange& change_kind = GetParam();
  const std::string validation =
      fmt::format("Key: '{}.{}' Error:Field validation for '{}' failed on the 'min' tag",
                  change_kind.record, change_kind.field, change_kind.field);
  struct Case {
    std::string body;
    std::string message;
  };
  // A missing key, an empty value and null all end in the same validation message. An empty body
  // gives "EOF", while the last body lacks its closing brace and gives "unexpected EOF".
  const std::vector<Case> cases = {
      {"", "EOF"},
      {"{}", validation},
      {change_body(""), validation},
      {fmt::format(R"({{"{}":null}})", change_kind.key), validation},
      {fmt::format(R"({{"{}":"x")", change_kind.key), "unexpected EOF"},
  };
  // Reading updated_at along with the value can also reveal a write that stored the same value
  // again.
  const std::string stored = row(change_kind.key + ", updated_at");
  const std::size_t mark = world().log_mark();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    vantro::testing::expect_failure(change(c.body), 400, "invalid json data, err:" + c.message);
  }
  // For these bodies only the start of the message is fixed. The second one carries both keys with
  // a number, so it has the wrong type for either change.
  for (std::string_view body : {"not json", R"({"username":7,"avatar_id":7})"}) {
    SCOPED_TRACE(body);
    const vantro::testing::Envelope envelope =
        vantro::testing::envelope_of(change(std::string(body)));
    EXPECT_EQ(envelope.status, 400);
    EXPECT_THAT(envelope.message, StartsWith("invalid json data, err:"));
    // Something must follow the prefix, so the caller is told a reason.
    EXPECT_GT(envelope.message.size(), std::string_view("invalid json data, err:").size());
    EXPECT_TRUE(envelope.data.is_null());
  }
  EXPECT_EQ(row(change_kind.key + ", updated_at"), stored);
  const std::string log = world().log_since(mark);
  EXPECT_THAT(vantro::testing::server_messages(log, "error"), IsEmpty());
  for (const std::string& line : vantro::testing::server_messages(log, "trace")) {
    EXPECT_THAT(line, ::testing::Not(StartsWith(change_kind.trace))) << line;
  }
}

// The update matches no live row and reports no error. The read after it finds nobody, so the
// reply carries the read's message and the log shows a nil error.
TEST_P(ProfileChangeTest, ASoftDeletedCallerChangesNothingAndAnswers500) {
  const ProfileChange& change_kind = GetParam();
  database().admin(
      fmt::format("UPDATE `user` SET deleted_at = '2024-01-01 00:00:00.000' "
                  "WHERE id = {}",
                  caller().user_id));
  const std::string stored = row(change_kind.key + ", updated_at");
  const std::size_t mark = world().log_mark();

  vantro::testing::expect_failure(change(change_body("after-deletion")), 500, "查询用户信息失败");

  EXPECT_EQ(row(change_kind.key + ", updated_at"), stored);
  EXPECT_THAT(
      vantro::testing::server_messages(world().log_since(mark), "error"),
      ElementsAre(fmt::format("查询用户最新信息失败，userId:{},err:<nil>", caller().user_id)));
}

TEST_P(ProfileChangeTest, AFailedUpdateAnswers500) {
  const ProfileChange& change_kind = GetParam();
  const std::size_t mark = world().log_mark();
  {
    // The guard lives until the end of the block, so the refusal covers the request but not the
    // checks after it.
    const auto refused = vantro::testing::refuse(database(), "UPDATE", "user");
    vantro::testing::expect_failure(change(change_body("refused")), 500, change_kind.failure);
  }
  EXPECT_THAT(vantro::testing::server_messages(world().log_since(mark), "error"),
              ElementsAre(fmt::format("{}，userId:{},err:{}", change_kind.failure, caller().user_id,
                                      vantro::testing::kRefusal)));
  // The row still holds the value from login, so the failed update left nothing behind.
  EXPECT_EQ(row(change_kind.key),
            vantro::testing::text_of(caller().user_info, change_kind.key) + "\n");
}

// No length limit of the service's own: the column's width decides.
TEST_P(ProfileChangeTest, TheColumnWidthDecidesTheLongestValue) {
  const ProfileChange& change_kind = GetParam();
  std::string widest;
  // Builds exactly 64 three-byte characters for the name or 32 letters for the avatar, the longest
  // value that still fits.
  for (int i = 0; i < change_kind.column_width; ++i)
    widest += change_kind.key == "username" ? "名" : "a";
  const boost::json::value data = vantro::testing::success_data(change(change_body(widest)));
  ASSERT_TRUE(data.is_object());
  EXPECT_EQ(vantro::testing::text_of(data.at("user_info"), change_kind.key), widest);

  const std::size_t mark = world().log_mark();
  // One character more, 65 or 33, is refused by the database, and its error 1406 reaches the log
  // while the client sees the general message.
  vantro::testing::expect_failure(change(change_body(widest + "x")), 500, change_kind.failure);
  EXPECT_THAT(vantro::testing::server_messages(world().log_since(mark), "error"),
              ElementsAre(fmt::format("{}，userId:{},err:Error 1406 (22001): Data too long for "
                                      "column '{}' at row 1",
                                      change_kind.failure, caller().user_id, change_kind.key)));
  // The longer value was not cut down to fit: the row keeps the earlier one.
  EXPECT_EQ(row(change_kind.key), widest + "\n");
}

// The update is stored even when the fresh read after it fails.
TEST_P(ProfileChangeTest, AFailedFreshReadAnswers500AndKeepsTheChange) {
  const ProfileChange& change_kind = GetParam();
  const std::size_t mark = world().log_mark();
  {
    // A view without the JSON columns: the update through it works, the full read fails.
    vantro::testing::ScopedSql narrowed(
        database(),
        "RENAME TABLE `user` TO `user_whole`; CREATE VIEW `user` AS SELECT id, created_at, "
        "updated_at, deleted_at, username, open_id, avatar_id FROM `user_whole`",
        "DROP VIEW IF EXISTS `user`; RENAME TABLE `user_whole` TO `user`");
    // The client gets the same message as for a deleted caller. Only the log tells the two apart,
    // with error 1054 here and a nil error there.
    vantro::testing::expect_failure(change(change_body("kept")), 500, "查询用户信息失败");
  }
  // Only the start is compared, because MySQL goes on to name the clause in which the column was
  // missing.
  EXPECT_THAT(vantro::testing::server_messages(world().log_since(mark), "error"),
              ElementsAre(StartsWith(fmt::format("查询用户最新信息失败，userId:{},err:Error 1054 "
                                                 "(42S22): Unknown column 'tags' in ",
                                                 caller().user_id))));
  EXPECT_EQ(row(change_kind.key), "kept\n");
}

// The lambda ends the test names in "/Rename" and "/Avatar"; without it they would end in the
// index, "/0" and "/1".
INSTANTIATE_TEST_SUITE_P(Profile, ProfileChangeTest, ::testing::Values(kRename, kAvatar),
                         [](const auto& info) { return info.param.name; });

}  // namespace
