// Comments under posts: writing, listing with the commenters' names and deleting one's own,
// through the real server and a real database.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <functional>
#include <string>
#include <vector>

#include "api/post_fixture.hpp"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using vantro::testing::rule;

// Drives the comment routes over HTTP and goes round them with SQL, so that what the API answers
// can be checked against the table and the other way about. The request helpers build the paths
// under a post. insert_comment() seeds rows with chosen authors and times, which the API would set
// itself, and comment_rows() reads back what is stored. Tests about logging take a mark first and
// look only at the lines written after it.
class CommentTest : public vantro::testing::PostApiTest {
 protected:
  // Serializing escapes quotes and control characters, so the content can be free text;
  // post_comment() sends a raw body, which malformed input needs.
  vantro::testing::HttpResponse comment(std::int64_t post, const std::string& content) const {
    return post_comment(post, boost::json::serialize(boost::json::object{{"content", content}}));
  }
  vantro::testing::HttpResponse post_comment(std::int64_t post, const std::string& body) const {
    // this-> is needed because the parameter post hides the inherited function of that name.
    return this->post(fmt::format("/api/post/{}/comments/", post), body);
  }
  vantro::testing::HttpResponse comments(std::int64_t post) const {
    return get(fmt::format("/api/post/{}/comments/", post));
  }
  vantro::testing::HttpResponse delete_comment(std::int64_t post, std::int64_t id) const {
    return del(fmt::format("/api/post/{}/comments/{}", post, id));
  }

  // Stores a comment as given and returns its id.
  static std::int64_t insert_comment(std::int32_t user, std::int64_t post, std::string_view content,
                                     std::string_view created_at) {
    // Both statements go in one call because LAST_INSERT_ID() belongs to the connection that did
    // the insert. The values are pasted in unescaped, so content must hold no single quote.
    return std::stoll(database().admin(fmt::format(
        "INSERT INTO post_comments (created_at, user_id, post_id, content) VALUES ('{}', {}, {}, "
        "'{}'); SELECT LAST_INSERT_ID()",
        created_at, user, post, content)));
  }

  // The whole object is compared, so a missing or extra key fails a test; key order doesn't matter
  // to Boost.JSON's equality.
  static boost::json::object comment_json(std::int64_t id, std::string_view content,
                                          std::string_view time, std::int64_t user,
                                          std::string_view username, std::string_view avatar) {
    return {{"comment_id", id}, {"content", content},   {"time", time},
            {"user_id", user},  {"username", username}, {"avatar_id", avatar}};
  }

  // Gives one line per comment, author and content split by a tab, such as "42\tothers\n", oldest
  // id first.
  std::string comment_rows(std::int64_t post) const {
    return database().admin(fmt::format(
        "SELECT user_id, content FROM post_comments WHERE post_id = {} ORDER BY id", post));
  }
};

TEST_F(CommentTest, AWrittenCommentIsListedWithItsSecondAndAuthor) {
  const auto post = insert_post(user_id(), "2024-05-01 08:00:00", "p");
  const std::string before = vantro::testing::local_now_text();
  EXPECT_EQ(comment(post, "第一 <i>").body, R"({"status":200,"message":"","data":null})");
  const std::string after = vantro::testing::local_now_text();

  const vantro::testing::HttpResponse listed = comments(post);
  EXPECT_THAT(listed.body, HasSubstr(R"("content":"第一 \u003ci\u003e")"));
  const boost::json::value data = vantro::testing::success_data(listed);
  ASSERT_EQ(data.at("comment_list").as_array().size(), 1u);
  const boost::json::value& shown = data.at("comment_list").at(0);
  const std::string time = vantro::testing::text_of(shown, "time");
  // The times compare as text, which works because they run from year down to second. Both bounds
  // are inclusive: the request may finish within the second it began in.
  EXPECT_GE(time, before);
  EXPECT_LE(time, after);
  // Writing answers with null data, so the id can only be learned from the listing.
  const std::int64_t id = vantro::testing::number_of(shown, "comment_id");
  EXPECT_EQ(shown, comment_json(id, "第一 <i>", time, user_id(), fmt::format("caller{}", user_id()),
                                "caller-avatar"));
}

TEST_F(CommentTest, OneLookUpNamesEachCommenterOnce) {
  insert_user(41, "commenter", "avatar-41");
  const auto post = insert_post(user_id(), "2024-05-01 08:00:00", "p");
  const auto c1 = insert_comment(41, post, "one", "2024-05-01 09:00:00");
  const auto c2 = insert_comment(user_id(), post, "two", "2024-05-01 09:00:01");
  const auto c3 = insert_comment(41, post, "three", "2024-05-01 09:00:02");
  // User 999 has no row: the comment must still be listed, with empty name and avatar.
  const auto c4 = insert_comment(999, post, "no user", "2024-05-01 09:00:03");
  const auto c5 = insert_comment(41, post, "four", "2024-05-01 09:00:04");
  // Belongs to the next post and must stay out of the list.
  insert_comment(41, post + 1, "another post", "2024-05-01 09:00:05");

  const std::size_t mark = world().log_mark();
  const std::string caller = fmt::format("caller{}", user_id());
  EXPECT_EQ(
      vantro::testing::success_data(comments(post)),
      (boost::json::value{
          {"comment_list",
           boost::json::array{
               comment_json(c1, "one", "2024-05-01 09:00:00", 41, "commenter", "avatar-41"),
               comment_json(c2, "two", "2024-05-01 09:00:01", user_id(), caller, "caller-avatar"),
               comment_json(c3, "three", "2024-05-01 09:00:02", 41, "commenter", "avatar-41"),
               comment_json(c4, "no user", "2024-05-01 09:00:03", 999, "", ""),
               comment_json(c5, "four", "2024-05-01 09:00:04", 41, "commenter", "avatar-41")}}}));
  // Exactly one statement may read the users. User 41 wrote three of the five comments but is
  // asked for once, and the ids stand in order of first appearance: 41, the caller, 999.
  EXPECT_THAT(vantro::testing::sql_lines(world().log_since(mark), "FROM `user`"),
              ElementsAre(HasSubstr(fmt::format("IN (41, {}, 999)", user_id()))));
}

// With no commenters there is no id to put in the IN list, so the user query must be skipped; the
// list is [] and not null.
TEST_F(CommentTest, APostWithoutCommentsListsNoneWithoutALookUp) {
  const std::size_t mark = world().log_mark();
  EXPECT_EQ(comments(123456).body, R"({"status":200,"message":"","data":{"comment_list":[]}})");
  EXPECT_THAT(vantro::testing::sql_lines(world().log_since(mark), "FROM `user`"), IsEmpty());
}

// Storing doesn't depend on the post being there, so the row keeps the unknown id.
TEST_F(CommentTest, ACommentUnderAnIdThatNamesNoPostIsStored) {
  vantro::testing::success_data(comment(777777, "orphan"));
  EXPECT_EQ(comment_rows(777777), fmt::format("{}\torphan\n", user_id()));
}

TEST_F(CommentTest, OnlyTheAuthorDeletesAComment) {
  const auto post = insert_post(user_id(), "2024-05-01 08:00:00", "p");
  const auto own = insert_comment(user_id(), post, "own", "2024-05-01 09:00:00");
  const auto others = insert_comment(42, post, "others", "2024-05-01 09:00:01");
  const std::string success = R"({"status":200,"message":"","data":null})";

  // Someone else's comment and an unknown id get the same success as a real deletion, so only the
  // table shows that nothing was removed.
  EXPECT_EQ(delete_comment(post, others).body, success);
  EXPECT_EQ(delete_comment(post, 99999999).body, success);
  EXPECT_EQ(comment_rows(post), fmt::format("{}\town\n42\tothers\n", user_id()));
  // The comment is addressed by its id alone: the post id of the path does not narrow it.
  EXPECT_EQ(delete_comment(post + 1000, own).body, success);
  EXPECT_EQ(comment_rows(post), "42\tothers\n");
  // Deleting again what is already gone succeeds too.
  EXPECT_EQ(delete_comment(post, own).body, success);
}

TEST_F(CommentTest, BadPathsAndBodiesAreRefusedWith400) {
  const std::size_t mark = world().log_mark();
  struct Case {
    std::string body;
    std::string message;
  };
  // An empty body is a plain EOF, while JSON cut off inside a string is an unexpected one. An
  // absent content counts as empty and breaks the same min rule.
  const std::vector<Case> bodies = {
      {"", "EOF"},
      {R"({"content":""})", rule("UploadCommentRequest", "Content", "min")},
      {R"({"other":"x"})", rule("UploadCommentRequest", "Content", "min")},
      {R"({"content":"x)", "unexpected EOF"},
  };
  for (const Case& c : bodies) {
    SCOPED_TRACE(c.body);
    vantro::testing::expect_failure(post_comment(5, c.body), 400, "bad request, err:" + c.message);
  }
  // The path is bound before the body.
  vantro::testing::expect_failure(post_comment(0, ""), 400,
                                  "invalid uri path,err:" + rule("QueryURI", "PostId", "min"));
  vantro::testing::expect_failure(
      comments(0), 400, "invalid uri path,err:" + rule("QueryCommentURI", "PostId", "min"));
  vantro::testing::expect_failure(
      delete_comment(0, 3), 400,
      "invalid uri path,err:" + rule("DeleteCommentURI", "PostId", "min"));
  vantro::testing::expect_failure(
      delete_comment(3, 0), 400,
      "invalid uri path,err:" + rule("DeleteCommentURI", "CommentId", "min"));
  // Both broken rules are reported in one message, a line each, the post id first.
  vantro::testing::expect_failure(
      delete_comment(0, 0), 400,
      "invalid uri path,err:" + rule("DeleteCommentURI", "PostId", "min") + "\n" +
          rule("DeleteCommentURI", "CommentId", "min"));
  // Ids that aren't numbers fail while being parsed, before any rule is checked, so the message
  // has the usual prefix but not the "Key" that opens a rule's text.
  for (const std::string& target :
       {std::string("/api/post/abc/comments/"), std::string("/api/post/5/comments/x1")}) {
    SCOPED_TRACE(target);
    const vantro::testing::Envelope envelope =
        vantro::testing::envelope_of(target.ends_with("/") ? get(target) : del(target));
    EXPECT_EQ(envelope.status, 400);
    EXPECT_THAT(envelope.message, StartsWith("invalid uri path,err:"));
    EXPECT_THAT(envelope.message, Not(StartsWith("invalid uri path,err:Key")));
  }
  EXPECT_THAT(vantro::testing::server_messages(world().log_since(mark), "error"), IsEmpty());
  EXPECT_EQ(database().admin("SELECT COUNT(*) FROM post_comments"), "0\n");
}

TEST_F(CommentTest, AFailingStatementAnswers500WithItsLogLine) {
  const auto post = insert_post(user_id(), "2024-05-01 08:00:00", "p");
  // The user look-up case relies on this row: a post without comments would never reach that
  // query.
  const auto kept = insert_comment(user_id(), post, "kept", "2024-05-01 09:00:00");
  struct Case {
    vantro::testing::Breakage breakage;
    // Held back as a function so that it runs while the breakage is in force, not when the table
    // of cases is built.
    std::function<vantro::testing::HttpResponse()> request;
    std::string message;
    std::string log;
  };
  const std::string missing_comments =
      vantro::testing::missing_table_error(database(), "post_comments");
  const std::vector<Case> cases = {
      {vantro::testing::refused("INSERT", "post_comments"),
       [&] { return comment(post, "refused text"); }, "评论上传失败",
       "评论上传失败，request:{refused text}"},
      {vantro::testing::hidden("post_comments"), [&] { return comments(post); }, "查询评论列表失败",
       fmt::format("查询评论列表失败,post_id:{}", post)},
      {vantro::testing::hidden("user"), [&] { return comments(post); }, "查询评论用户基本信息失败",
       fmt::format("查询评论用户基本信息失败,listUserId:[{}],err:{}", user_id(),
                   vantro::testing::missing_table_error(database(), "user"))},
      {vantro::testing::hidden("post_comments"), [&] { return delete_comment(post, kept); },
       "删除评论失败",
       fmt::format("删除评论失败，userId:{},param:{{{} {}}},err:{}", user_id(), post, kept,
                   missing_comments)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.breakage.apply);
    const std::size_t mark = world().log_mark();
    {
      // Undone at the end of this block, so the next case starts from whole tables and its own
      // breakage is the only one.
      const vantro::testing::ScopedSql broken(database(), c.breakage.apply, c.breakage.undo);
      vantro::testing::expect_failure(c.request(), 500, c.message);
    }
    EXPECT_THAT(vantro::testing::server_messages(world().log_since(mark), "error"),
                ElementsAre(c.log));
  }
  // Neither the refused insert nor the failed delete changed the rows, and the hidden table is
  // back with its content.
  EXPECT_EQ(comment_rows(post), fmt::format("{}\tkept\n", user_id()));
}

// Binding sets no upper length, so 1024 characters are stored and 1025 get as far as the database,
// giving 500 and not 400. The log line carries the full text.
TEST_F(CommentTest, ATextLongerThanTheColumnIsTheInsertsFailure) {
  const std::string widest(1024, 'c');
  vantro::testing::success_data(comment(8, widest));
  const std::size_t mark = world().log_mark();
  vantro::testing::expect_failure(comment(8, widest + "x"), 500, "评论上传失败");
  EXPECT_THAT(vantro::testing::server_messages(world().log_since(mark), "error"),
              ElementsAre("评论上传失败，request:{" + widest + "x}"));
  EXPECT_EQ(database().admin("SELECT COUNT(*) FROM post_comments WHERE post_id = 8"), "1\n");
}

}  // namespace
