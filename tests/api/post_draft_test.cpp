// Drafts: the caller's one unpublished post, saved, read and deleted through the real server
// and a real database.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>
#include <vector>

#include "api/post_fixture.hpp"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using vantro::testing::rule;

// Sends draft requests as the fixture's caller through save, query and remove, and compares the
// replies with JSON that draft builds or, where a reply cannot show enough, looks into the drafts
// table. The fixture empties the tables and takes a fresh user id before each test, so a test
// starts without a draft and saves what it needs. Where a request is refused or a statement fails,
// the test reads the earlier draft back to show it unchanged.
class DraftTest : public vantro::testing::PostApiTest {
 protected:
  vantro::testing::HttpResponse save(const std::string& body) const {
    return post("/api/drafts/", body);
  }
  vantro::testing::HttpResponse query() const { return get("/api/drafts/"); }
  vantro::testing::HttpResponse remove() const { return del("/api/drafts/"); }

  // role_ids is JSON text and is parsed here, so "null" becomes a JSON null and "[1,2]" an array,
  // and blanks in it do not affect a comparison.
  boost::json::value draft(std::string_view title, std::string_view content,
                           std::string_view role_ids) const {
    return {{"draft_info",
             {{"user_id", user_id()},
              {"title", title},
              {"content", content},
              {"role_ids", boost::json::parse(role_ids)}}}};
  }

  // Gives the caller's row as text, with tabs between columns, NULL spelled out and a newline at
  // the end. It includes the times, which a read of the draft does not return.
  std::string stored() const {
    return database().admin(fmt::format(
        "SELECT title, content, role_ids, created_at, updated_at FROM drafts WHERE user_id = {}",
        user_id()));
  }
};

constexpr std::string_view kSuccess = R"({"status":200,"message":"","data":null})";

TEST_F(DraftTest, NoDraftReadsAsNull) {
  EXPECT_EQ(query().body, R"({"status":200,"message":"","data":{"draft_info":null}})");
}

TEST_F(DraftTest, ASecondSaveReplacesTheTextsAndKeepsTheFirstTimes) {
  const std::string before = vantro::testing::local_now_text();
  EXPECT_EQ(save(R"({"title":"first","content":"one","role_ids":[1, 2]})").body, kSuccess);
  const std::string after = vantro::testing::local_now_text();
  const vantro::testing::HttpResponse first = query();
  // The ids were sent with a blank after the comma. The raw body shows that they come back
  // compact, which the parsed comparison below cannot tell.
  EXPECT_THAT(first.body, HasSubstr(R"("role_ids":[1,2]})"));
  EXPECT_EQ(vantro::testing::success_data(first), draft("first", "one", "[1,2]"));
  const std::string created = database().admin(fmt::format(
      "SELECT created_at, created_at = updated_at FROM drafts WHERE user_id = {}", user_id()));
  // The first 19 characters are date and time down to the second, and text in that form sorts as
  // time does.
  EXPECT_GE(created.substr(0, 19), before);
  EXPECT_LE(created.substr(0, 19), after);
  // The rest is the second column, where 1 means equal times; a fraction of a second would show up
  // here too.
  EXPECT_EQ(created.substr(19), "\t1\n");

  // Times of an earlier day, so that a second save within the same second cannot hide a change.
  database().admin(fmt::format(
      "UPDATE drafts SET created_at = '2024-01-01 08:00:00', updated_at = '2024-01-02 09:00:00' "
      "WHERE user_id = {}",
      user_id()));
  // Leaving role_ids out clears the stored [1,2] instead of keeping it.
  EXPECT_EQ(save(R"({"title":"second","content":"two"})").body, kSuccess);
  EXPECT_EQ(vantro::testing::success_data(query()), draft("second", "two", "null"));
  EXPECT_EQ(stored(), "second\ttwo\tNULL\t2024-01-01 08:00:00\t2024-01-02 09:00:00\n");
  EXPECT_EQ(database().admin("SELECT COUNT(*) FROM drafts"), "1\n");
}

TEST_F(DraftTest, ADraftBreakingTheRulesIsRefusedAndTheEarlierOneKept) {
  vantro::testing::success_data(save(R"({"title":"kept","content":"k"})"));
  struct Case {
    std::string body;
    std::string message;
  };
  // A missing field breaks the same rule as an empty one, and two broken rules come in one
  // message, a line each, Title first.
  const std::vector<Case> cases = {
      {"", "EOF"},
      {R"({"title":"","content":"c"})", rule("UploadRequest", "Title", "min")},
      {R"({"title":"t","content":""})", rule("UploadRequest", "Content", "min")},
      {R"({"role_ids":[1]})",
       rule("UploadRequest", "Title", "min") + "\n" + rule("UploadRequest", "Content", "min")},
  };
  const std::size_t mark = world().log_mark();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    vantro::testing::expect_failure(save(c.body), 400, "bad request, err:" + c.message);
  }
  EXPECT_THAT(vantro::testing::server_messages(world().log_since(mark), "error"), IsEmpty());
  EXPECT_EQ(vantro::testing::success_data(query()), draft("kept", "k", "null"));
}

TEST_F(DraftTest, RoleIdsAreBoundedBy65535BytesOfCompactJson) {
  const std::vector<vantro::testing::RoleIdsCase> cases = vantro::testing::role_ids_bound_cases();
  std::string kept = "null";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The refused saves carry another title, so one that got through would show in the draft.
    const std::string title = c.stored ? "saved" : "refused";
    const vantro::testing::HttpResponse r =
        save(R"({"title":")" + title + R"(","content":"c","role_ids":)" + c.role_ids + "}");
    if (c.stored) {
      EXPECT_EQ(r.body, kSuccess);
      // The refused cases come last, so both are compared with the ids of the second case.
      kept = c.role_ids;
      // The column holds the text as sent. With blanks, the list at the bound has 32,766 commas,
      // so 65,535 + 32,766 = 98,301 bytes are stored.
      EXPECT_EQ(database().admin(fmt::format(
                    "SELECT LENGTH(role_ids) FROM drafts WHERE user_id = {}", user_id())),
                fmt::format("{}\n", c.role_ids.size()));
    } else {
      vantro::testing::expect_failure(
          r, 400, "bad request, err:" + rule("UploadRequest", "RoleIds", "max"));
    }
    // A refused save leaves the draft that the save before it stored.
    EXPECT_EQ(vantro::testing::success_data(query()), draft("saved", "c", kept));
  }
}

TEST_F(DraftTest, DeletingTwiceSucceedsBothTimes) {
  vantro::testing::success_data(save(R"({"title":"t","content":"c"})"));
  EXPECT_EQ(remove().body, kSuccess);
  EXPECT_EQ(remove().body, kSuccess);
  // The outer parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(vantro::testing::success_data(query()), (boost::json::value{{"draft_info", nullptr}}));
}

TEST_F(DraftTest, EachCallerHasADraftOfItsOwn) {
  vantro::testing::success_data(save(R"({"title":"mine","content":"c"})"));
  const std::string other = vantro::testing::token_for(user_id() + 100000);
  // The fixture's own post would send the caller's token, so the other user goes through the
  // client directly.
  vantro::testing::success_data(client().post("/api/drafts/", R"({"title":"theirs","content":"c"})",
                                              vantro::testing::authorization(other)));
  vantro::testing::success_data(
      client().del("/api/drafts/", {}, vantro::testing::authorization(other)));
  EXPECT_EQ(vantro::testing::success_data(query()), draft("mine", "c", "null"));
}

TEST_F(DraftTest, AFailingStatementAnswers500AndLeavesTheDraft) {
  vantro::testing::success_data(save(R"({"title":"kept","content":"k"})"));
  struct Case {
    vantro::testing::Breakage breakage;
    std::string method;
    std::string message;
    std::string log;
  };
  const std::string missing = vantro::testing::missing_table_error(database(), "drafts");
  // The save is broken by a trigger on INSERT, which has to fire although the caller already has a
  // draft. The reply carries a short text, while the user id and the database error go to the log.
  const std::vector<Case> cases = {
      {vantro::testing::refused("INSERT", "drafts"), "POST", "保存草稿失败",
       fmt::format("保存草稿失败，userId:{},err:{}", user_id(), vantro::testing::kRefusal)},
      {vantro::testing::hidden("drafts"), "GET", "查询草稿失败",
       fmt::format("查询草稿失败，userId:{},err:{}", user_id(), missing)},
      {vantro::testing::hidden("drafts"), "DELETE", "删除草稿失败",
       fmt::format("删除草稿失败，userId:{},err:{}", user_id(), missing)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    const std::size_t mark = world().log_mark();
    {
      // Undone when the block ends, so the next case and the final read find the table intact.
      const vantro::testing::ScopedSql broken(database(), c.breakage.apply, c.breakage.undo);
      vantro::testing::HttpRequest request{
          .method = c.method,
          .target = "/api/drafts/",
          .headers = vantro::testing::authorization(token()),
          .body = c.method == "POST" ? R"({"title":"new","content":"n"})" : ""};
      vantro::testing::expect_failure(client().send(request), 500, c.message);
    }
    EXPECT_THAT(vantro::testing::server_messages(world().log_since(mark), "error"),
                ElementsAre(c.log));
  }
  EXPECT_EQ(vantro::testing::success_data(query()), draft("kept", "k", "null"));
}

}  // namespace
