// Posts and likes: the list of a time window, one post, publishing, liking and unliking,
// through the real server and a real database.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <numeric>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include "api/post_fixture.hpp"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;
using vantro::testing::ExpectedPost;
using vantro::testing::post_list;
using vantro::testing::rule;

// Runs post and like requests against rows that the tests write themselves, then checks the reply,
// the table contents and, where it matters, which SQL statements the server logged. PostTest wraps
// the routes, and PostFailureTest adds a table-driven run that breaks one statement at a time. A
// log mark is taken after the setup and before the requests under test, so earlier lines do not
// count. This window covers the day on which most rows are dated, and tests put role_id before or
// after it.
constexpr std::string_view kDay = "start_time=2024-05-01+00:00:00&stop_time=2024-05-02+00:00:00";

class PostTest : public vantro::testing::PostApiTest {
 protected:
  vantro::testing::HttpResponse list(std::string_view query) const {
    return get("/api/post/?" + std::string(query));
  }
  vantro::testing::HttpResponse like(std::int64_t id) const {
    return post(fmt::format("/api/post/{}/like", id), "");
  }
  vantro::testing::HttpResponse unlike(std::int64_t id) const {
    return del(fmt::format("/api/post/{}/like", id));
  }
  vantro::testing::HttpResponse upload(const std::string& body) const {
    return post("/api/post/", body);
  }
  // Unwraps the data of a successful reply, so it suits posts that exist; tests that expect a
  // refusal call get and look at the whole response.
  boost::json::value query(std::int64_t id) const {
    return vantro::testing::success_data(get(fmt::format("/api/post/{}", id)));
  }
};

// Rows lie one second outside, exactly on and inside the window from 13:07:09 to 13:07:11, so an
// exclusive bound or one that is a second off changes the list.
TEST_F(PostTest, ListHoldsTheWindowWithBothBoundsToTheSecond) {
  insert_post(user_id(), "2024-05-01 13:07:08", "just before");
  const auto at_start = insert_post(user_id(), "2024-05-01 13:07:09", "at start");
  const auto inside = insert_post(user_id(), "2024-05-01 13:07:10", "inside");
  // Shares its second with the post inside the window, so nothing but the deletion mark can keep
  // it out.
  insert_post(user_id(), "2024-05-01 13:07:10", "deleted", "NULL", true);
  const auto at_stop = insert_post(user_id(), "2024-05-01 13:07:11", "at stop");
  insert_post(user_id(), "2024-05-01 13:07:12", "just after");

  // A blank in the query may come as "+" or as "%20".
  EXPECT_EQ(vantro::testing::success_data(
                list("role_id=0&start_time=2024-05-01+13:07:09&stop_time=2024-05-01%2013:07:11")),
            post_list({expected_own(at_start, "2024-05-01 13:07:09", "at start"),
                       expected_own(inside, "2024-05-01 13:07:10", "inside"),
                       expected_own(at_stop, "2024-05-01 13:07:11", "at stop")}));
}

TEST_F(PostTest, AnEmptyWindowIsAnEmptyListAfterAllFourStatements) {
  // The table is not empty; it is the window that matches nothing.
  insert_post(user_id(), "2024-05-01 13:07:08", "outside");
  const std::size_t mark = world().log_mark();
  const vantro::testing::HttpResponse response =
      list("role_id=0&start_time=2024-05-02+00:00:00&stop_time=2024-05-03+00:00:00");
  // The raw body shows an empty array, which a client can loop over, and not null.
  EXPECT_EQ(response.body, R"({"status":200,"message":"","data":{"post_list":[]}})");
  const std::string log = world().log_since(mark);
  EXPECT_THAT(vantro::testing::sql_lines(log, "FROM `posts`"), SizeIs(1));
  // With no ids to ask for, the statements still run with NULL in the list, which matches no row.
  // One read counts the likes and the other looks for the caller's own.
  EXPECT_THAT(vantro::testing::sql_lines(log, "FROM `post_likes`"),
              ElementsAre(HasSubstr("post_id in (NULL)"), HasSubstr("post_id in (NULL)")));
  EXPECT_THAT(vantro::testing::sql_lines(log, "FROM `user`"), ElementsAre(HasSubstr("IN (NULL)")));
}

TEST_F(PostTest, ListShowsLikeCountsTheCallersLikesAndTheAuthors) {
  insert_user(1, "作者一", "avatar-1");
  // A deleted author has to look like an unknown one: the post stays in the list with an empty
  // name and avatar.
  insert_user(2, "gone", "avatar-2", /*deleted=*/true);
  const auto liked = insert_post(1, "2024-05-01 08:00:00", "liked by the caller");
  const auto others = insert_post(1, "2024-05-01 08:00:01", "liked by others");
  const auto nobody = insert_post(2, "2024-05-01 08:00:02", "author deleted");
  const auto unknown = insert_post(999, "2024-05-01 08:00:03", "author unknown");
  for (std::int32_t liker : {user_id(), 11, 12}) insert_like(liker, liked);
  for (std::int32_t liker : {11, 12}) insert_like(liker, others);
  // Must not leak into the result: the caller has liked it, but it belongs to no listed post.
  insert_like(user_id(), 424242);  // a post outside the window

  ExpectedPost first =
      expected(liked, 1, "作者一", "avatar-1", "2024-05-01 08:00:00", "liked by the caller");
  first.like_count = 3;
  first.is_like = true;
  ExpectedPost second =
      expected(others, 1, "作者一", "avatar-1", "2024-05-01 08:00:01", "liked by others");
  second.like_count = 2;
  // Taken after the inserts, so the log piece holds the statements of the one list request below.
  const std::size_t mark = world().log_mark();
  EXPECT_EQ(vantro::testing::success_data(list("role_id=0&" + std::string(kDay))),
            post_list({first, second,
                       expected(nobody, 2, "", "", "2024-05-01 08:00:02", "author deleted"),
                       expected(unknown, 999, "", "", "2024-05-01 08:00:03", "author unknown")}));
  // One read of the authors, each author once however many posts it wrote.
  EXPECT_THAT(vantro::testing::sql_lines(world().log_since(mark), "FROM `user`"),
              ElementsAre(HasSubstr("IN (1, 2, 999)")));
}

// More posts than the server takes placeholders in one statement: the like reads go in
// statements of at most kMaxIdsPerStatement post ids, and the authors are read once each.
TEST_F(PostTest, AWindowOfMorePostsThanPlaceholdersIsListedWhole) {
  // A prepared statement takes at most 65,535 placeholders, so one statement with an id for each
  // of these posts could not run.
  constexpr int kPosts = 65'600;
  constexpr int kAuthors = 50;
  // The seq_1_to_N tables are MariaDB's built-in number sequences. Post n is dated n seconds after
  // midnight, so the last falls at 18:13:20 and all stay within kDay. Its author is n % 50 + 1:
  // post 49 gets author 50 and post 50 gets author 1, which gives each author 1,312 posts.
  database().admin(fmt::format(
      "INSERT INTO `user` (id, username, avatar_id, open_id) "
      "SELECT seq, CONCAT('author', seq), CONCAT('avatar-', seq), CONCAT('open-', seq) "
      "FROM seq_1_to_{0};"
      "INSERT INTO posts (created_at, updated_at, user_id, title, content) "
      "SELECT '2024-05-01 00:00:00' + INTERVAL (seq % 86400) SECOND, '2024-05-01 00:00:00', "
      "seq % {0} + 1, CONCAT('t', seq), 'c' FROM seq_1_to_{1}",
      kAuthors, kPosts));
  const std::int64_t last = std::stoll(database().admin("SELECT MAX(id) FROM posts"));
  // Likes go to a single post, so the answer of one like statement has to be joined correctly with
  // the empty answers of the others.
  for (std::int32_t liker : {user_id(), 11, 12}) insert_like(liker, last);

  const std::size_t mark = world().log_mark();
  const vantro::testing::HttpResponse response = list("role_id=0&" + std::string(kDay));
  // Stops the test here on an error reply, before the large body is parsed.
  ASSERT_EQ(response.status, 200u);
  ASSERT_THAT(response.body, StartsWith(R"({"status":200,"message":"","data":{"post_list":[{)"))
      << response.body.substr(0, 300);
  const boost::json::value body = response.json();
  const boost::json::array& posts = body.at("data").at("post_list").as_array();
  ASSERT_EQ(posts.size(), static_cast<std::size_t>(kPosts));
  // Totals over the whole list catch likes credited to a wrong post as well as likes that got
  // lost, which a look at the liked post alone would miss.
  std::int64_t likes = 0;
  std::int64_t liked = 0;
  std::size_t with_author = 0;
  for (const boost::json::value& post : posts) {
    likes += vantro::testing::number_of(post, "like_count");
    liked += post.at("is_like").as_bool() ? 1 : 0;
    // A post whose author was not found has an empty name and would lower this count.
    with_author += vantro::testing::text_of(post, "username").starts_with("author") ? 1 : 0;
    if (vantro::testing::number_of(post, "post_id") == last) {
      EXPECT_EQ(vantro::testing::number_of(post, "like_count"), 3);
      EXPECT_TRUE(post.at("is_like").as_bool());
    }
  }
  EXPECT_EQ(likes, 3);
  EXPECT_EQ(liked, 1);
  EXPECT_EQ(with_author, static_cast<std::size_t>(kPosts));

  const std::string log = world().log_since(mark);
  // Seven statements fit any full batch size from 9,372 to 10,933 ids. With 10,000, for example,
  // there are six full batches and one of 5,600.
  EXPECT_THAT(vantro::testing::sql_lines(log, "SELECT post_id,count(*)"), SizeIs(7));
  // The read of the caller's own likes is split in the same way, so it shows the same number of
  // statements.
  EXPECT_THAT(vantro::testing::sql_lines(log, "SELECT `post_id` FROM `post_likes`"), SizeIs(7));
  const std::vector<std::string> author_reads = vantro::testing::sql_lines(log, "FROM `user`");
  ASSERT_THAT(author_reads, SizeIs(1));
  const std::string& read = author_reads.front();
  // Skips the four characters of "IN (" to land on the first id; the list then runs to the next
  // closing parenthesis.
  const std::size_t open = read.find("IN (") + 4;
  std::vector<int> authors;
  const std::string_view ids = std::string_view(read).substr(open, read.find(')', open) - open);
  for (const auto id : std::views::split(ids, std::string_view(", "))) {
    authors.push_back(std::stoi(std::string(id.begin(), id.end())));
  }
  // The order of the ids in the statement is not part of the check. The first post inserted, for
  // one, belongs to author 2.
  std::ranges::sort(authors);
  std::vector<int> expected_authors(kAuthors);
  // Comparing with exactly 1 to 50 catches a repeated author as well as a missing one.
  std::iota(expected_authors.begin(), expected_authors.end(), 1);
  EXPECT_EQ(authors, expected_authors) << read;
}

TEST_F(PostTest, TheRoleFilterMatchesNumbersOnly) {
  const auto three_five = insert_post(user_id(), "2024-05-01 08:00:00", "3 and 5", "'[3, 5]'");
  // Role 3 must not match the text "3", though this post does appear when no filter is set.
  insert_post(user_id(), "2024-05-01 08:00:01", "3 as a string", "'[\"3\"]'");
  insert_post(user_id(), "2024-05-01 08:00:02", "no roles");
  const auto four = insert_post(user_id(), "2024-05-01 08:00:03", "4", "'[4]'");
  const auto three = insert_post(user_id(), "2024-05-01 08:00:04", "3", "'[3]'");

  // Inside this test the name hides the fixture's post method. The lambda replaces the default
  // "null" role ids of an expected post with the given JSON text.
  auto post = [&](std::int64_t id, std::string_view created_at, std::string_view title,
                  std::string_view role_ids) {
    ExpectedPost p = expected_own(id, created_at, title);
    p.role_ids = role_ids;
    return p;
  };
  const ExpectedPost p35 = post(three_five, "2024-05-01 08:00:00", "3 and 5", "[3,5]");
  const ExpectedPost p4 = post(four, "2024-05-01 08:00:03", "4", "[4]");
  const ExpectedPost p3 = post(three, "2024-05-01 08:00:04", "3", "[3]");
  struct Case {
    std::string role;
    std::vector<ExpectedPost> posts;
  };
  // The post with roles 3 and 5 turns up under either number, and a role that nobody has gives an
  // empty list, not an error.
  const std::vector<Case> cases = {
      {"3", {p35, p3}},
      {"5", {p35}},
      {"4", {p4}},
      {"6", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.role);
    EXPECT_EQ(vantro::testing::success_data(list("role_id=" + c.role + "&" + std::string(kDay))),
              post_list(c.posts));
  }
  // 0, and an empty value, which reads as 0: every post, role ids written inline and compact.
  for (std::string_view all : {"role_id=0", "role_id="}) {
    SCOPED_TRACE(all);
    const vantro::testing::HttpResponse response = list(std::string(all) + "&" + std::string(kDay));
    const boost::json::value data = vantro::testing::success_data(response);
    EXPECT_THAT(data.at("post_list").as_array(), SizeIs(5));
    EXPECT_THAT(response.body, HasSubstr(R"("role_ids":[3,5]})"));
    EXPECT_THAT(response.body, HasSubstr(R"("role_ids":["3"]})"));
    EXPECT_THAT(response.body, HasSubstr(R"("role_ids":null})"));
  }
}

TEST_F(PostTest, ListRefusesBadArgumentsWith400) {
  struct Case {
    std::string query;
    std::string message;
  };
  const std::string start = "start_time=2024-05-01+13:07:09";
  // A role_id that is absent breaks the min rule, unlike the empty value that is read as 0. The
  // stop must be later than the start, so equal times are refused and the shortest window holds
  // two seconds. Several broken rules come in one message in the order StartTime, StopTime,
  // RoleId.
  const std::vector<Case> cases = {
      {std::string(kDay), rule("ListParam", "RoleId", "min")},
      {"role_id=-1&" + std::string(kDay), rule("ListParam", "RoleId", "min")},
      {"role_id=0&" + start + "&stop_time=2024-05-01+13:07:09",
       rule("ListParam", "StopTime", "gtfield")},
      {"role_id=0&" + start + "&stop_time=2024-05-01+13:07:08",
       rule("ListParam", "StopTime", "gtfield")},
      {"role_id=0&stop_time=2024-05-01+13:07:09", rule("ListParam", "StartTime", "required")},
      {"role_id=0&" + start, rule("ListParam", "StopTime", "required")},
      {"", rule("ListParam", "StartTime", "required") + "\n" +
               rule("ListParam", "StopTime", "required") + "\n" +
               rule("ListParam", "RoleId", "min")},
  };
  const std::size_t mark = world().log_mark();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    vantro::testing::expect_failure(list(c.query), 400, "invalid query args,err:" + c.message);
  }
  // Texts of the time and number parsers: only the prefix is fixed.
  for (std::string query :
       {start + "&stop_time=2024-05-01T13:07:10&role_id=0",
        start + "&stop_time=2024-05-02&role_id=0", std::string(kDay) + "&role_id=abc",
        std::string(kDay) + "&role_id=99999999999"}) {
    SCOPED_TRACE(query);
    const vantro::testing::Envelope envelope = vantro::testing::envelope_of(list(query));
    EXPECT_EQ(envelope.status, 400);
    EXPECT_THAT(envelope.message, StartsWith("invalid query args,err:"));
    // A message of a broken rule starts with "Key", so this separates a value that cannot be read
    // from one that is out of range.
    EXPECT_THAT(envelope.message, Not(StartsWith("invalid query args,err:Key")));
    EXPECT_TRUE(envelope.data.is_null());
  }
  EXPECT_THAT(vantro::testing::server_messages(world().log_since(mark), "error"), IsEmpty());
  // Refusal comes before the database is touched: no statement on the table was logged.
  EXPECT_THAT(vantro::testing::sql_lines(world().log_since(mark), "`posts`"), IsEmpty());
}

TEST_F(PostTest, QueryShowsOnePostWithItsLikes) {
  insert_user(3, "author", "avatar-3");
  const auto id = insert_post(3, "2024-05-01 08:00:00", "one post", "'[7]'");
  insert_like(21, id);
  ExpectedPost shown = expected(id, 3, "author", "avatar-3", "2024-05-01 08:00:00", "one post");
  shown.role_ids = "[7]";
  shown.like_count = 1;
  // The one like is from user 21, so it counts while is_like stays false for the caller.
  EXPECT_EQ(query(id), (boost::json::value{{"post_info", shown.json()}}));

  // The caller's like must move both fields at once: the count from 1 to 2 and is_like to true.
  vantro::testing::success_data(like(id));
  shown.like_count = 2;
  shown.is_like = true;
  EXPECT_EQ(query(id), (boost::json::value{{"post_info", shown.json()}}));
}

TEST_F(PostTest, QueryOfAPostThatIsNotThereAnswers404) {
  const auto deleted = insert_post(user_id(), "2024-05-01 08:00:00", "deleted", "NULL", true);
  const std::size_t mark = world().log_mark();
  // A deleted post and an id that was not stored give the same answer. The second value is spelled
  // as std::int64_t because a braced list in a loop needs elements of one type.
  for (std::int64_t id : {deleted, std::int64_t{987654321}}) {
    SCOPED_TRACE(id);
    vantro::testing::expect_failure(get(fmt::format("/api/post/{}", id)), 404, "帖子不存在");
  }
  EXPECT_THAT(vantro::testing::server_messages(world().log_since(mark), "error"), IsEmpty());
  // The read ends at the missing post and does not go on to its likes.
  EXPECT_THAT(vantro::testing::sql_lines(world().log_since(mark), "`post_likes`"), IsEmpty());
}

TEST_F(PostTest, APostIdThatIsNotAPositiveNumberIsRefusedWith400) {
  const std::string min = "invalid uri path,err:" + rule("QueryURI", "PostId", "min");
  const std::size_t mark = world().log_mark();
  // Zero is a readable number and fails the min rule, so the full text is known and the same for
  // all three routes.
  vantro::testing::expect_failure(get("/api/post/0"), 400, min);
  vantro::testing::expect_failure(like(0), 400, min);
  vantro::testing::expect_failure(unlike(0), 400, min);
  // These fail in the number parser instead. The id is read as unsigned, so "-1" is unreadable and
  // not too small, and the last value is 2^64, one more than 64 bits can hold.
  for (std::string_view id : {"abc", "-1", "18446744073709551616"}) {
    SCOPED_TRACE(id);
    // All three requests are sent while the list is built, before the first response is checked.
    for (const vantro::testing::HttpResponse& response :
         {get("/api/post/" + std::string(id)), post("/api/post/" + std::string(id) + "/like", ""),
          del("/api/post/" + std::string(id) + "/like")}) {
      const vantro::testing::Envelope envelope = vantro::testing::envelope_of(response);
      EXPECT_EQ(envelope.status, 400);
      EXPECT_THAT(envelope.message, StartsWith("invalid uri path,err:"));
      EXPECT_THAT(envelope.message, Not(StartsWith("invalid uri path,err:Key")));
    }
  }
  EXPECT_THAT(vantro::testing::server_messages(world().log_since(mark), "error"), IsEmpty());
  // Posting a like for a refused id must leave no row behind.
  EXPECT_EQ(database().admin("SELECT COUNT(*) FROM post_likes"), "0\n");
}

TEST_F(PostTest, UploadPublishesAtTheCurrentSecondAndEndsTheDraft) {
  struct Case {
    std::string role_ids_member;  // as sent, with its comma
    std::string shown;            // as the reply writes it
  };
  // Role ids may be absent, an array or even an object; whatever was sent comes back as the same
  // JSON without blanks.
  const std::vector<Case> cases = {
      {"", "null"},
      {R"(, "role_ids" : [ 3, 5 ])", "[3,5]"},
      {R"(,"role_ids":{"main": [1]})", R"({"main":[1]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    // Saved anew in each round, because the upload of the round before has removed it.
    vantro::testing::success_data(post("/api/drafts/", R"({"title":"draft","content":"d"})"));
    const std::string before = vantro::testing::local_now_text();
    const boost::json::value data = vantro::testing::success_data(
        upload(R"({"title":"标题 <b>","content":"正文")" + c.role_ids_member + "}"));
    const std::string after = vantro::testing::local_now_text();
    ASSERT_TRUE(data.is_object());
    // The reply to an upload holds the new id and nothing else; the post itself is read
    // separately.
    ASSERT_EQ(data.as_object().size(), 1u);
    const std::int64_t id = vantro::testing::number_of(data, "post_id");

    const vantro::testing::HttpResponse read = get(fmt::format("/api/post/{}", id));
    EXPECT_THAT(read.body, HasSubstr(R"("title":"标题 \u003cb\u003e")"));
    EXPECT_THAT(read.body, HasSubstr(R"("role_ids":)" + c.shown + "}"));
    const boost::json::value info = vantro::testing::success_data(read).at("post_info");
    EXPECT_EQ(vantro::testing::number_of(info, "user_id"), user_id());
    EXPECT_EQ(vantro::testing::text_of(info, "content"), "正文");
    const std::string created_at = vantro::testing::text_of(info, "created_at");
    // Times are compared as text in one fixed form, with clock readings from just before and just
    // after the upload as limits.
    EXPECT_GE(created_at, before);
    EXPECT_LE(created_at, after);
    // A new post has equal creation and update times and is not marked as deleted.
    EXPECT_EQ(
        database().admin(fmt::format(
            "SELECT created_at = updated_at, deleted_at IS NULL FROM posts WHERE id = {}", id)),
        "1\t1\n");
    EXPECT_EQ(vantro::testing::success_data(get("/api/drafts/")),
              (boost::json::value{{"draft_info", nullptr}}));
  }
}

TEST_F(PostTest, UploadRefusesABodyThatBreaksTheRulesWith400) {
  struct Case {
    std::string body;
    std::string message;
  };
  // No body at all reads "EOF", while JSON that breaks off in the middle of a string reads
  // "unexpected EOF".
  const std::vector<Case> cases = {
      {"", "EOF"},
      {R"({"title":"","content":"c"})", rule("UploadRequest", "Title", "min")},
      {R"({"title":"t","content":""})", rule("UploadRequest", "Content", "min")},
      {R"({"role_ids":[1]})",
       rule("UploadRequest", "Title", "min") + "\n" + rule("UploadRequest", "Content", "min")},
      {R"({"title":"t","content":"c)", "unexpected EOF"},
  };
  const std::size_t mark = world().log_mark();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    vantro::testing::expect_failure(upload(c.body), 400, "bad request, err:" + c.message);
  }
  EXPECT_THAT(vantro::testing::server_messages(world().log_since(mark), "error"), IsEmpty());
  EXPECT_EQ(database().admin("SELECT COUNT(*) FROM posts"), "0\n");
}

TEST_F(PostTest, RoleIdsAreBoundedBy65535BytesOfCompactJson) {
  const std::vector<vantro::testing::RoleIdsCase> cases = vantro::testing::role_ids_bound_cases();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Accepted cases add a row each, so the count is taken afresh in each round: two posts are
    // there by the time the first refusal comes.
    const std::string before = database().admin("SELECT COUNT(*) FROM posts");
    const vantro::testing::HttpResponse r =
        upload(R"({"title":"t","content":"c","role_ids":)" + c.role_ids + "}");
    if (!c.stored) {
      vantro::testing::expect_failure(
          r, 400, "bad request, err:" + rule("UploadRequest", "RoleIds", "max"));
      EXPECT_EQ(database().admin("SELECT COUNT(*) FROM posts"), before);
      continue;
    }
    const boost::json::value data = vantro::testing::success_data(r);
    ASSERT_TRUE(data.is_object());
    const std::int64_t id = vantro::testing::number_of(data, "post_id");
    // Compared as parsed values, so the blanks of the second case do not matter here.
    EXPECT_EQ(query(id).at("post_info").at("role_ids"), boost::json::parse(c.role_ids));
    // Blanks are kept in the column, so the length is that of the text as sent, which may lie
    // above the bound on the compact form.
    EXPECT_EQ(database().admin(fmt::format("SELECT LENGTH(role_ids) FROM posts WHERE id = {}", id)),
              fmt::format("{}\n", c.role_ids.size()));
  }
}

TEST_F(PostTest, UploadAnswers500WhenThePostCannotBeStored) {
  vantro::testing::success_data(post("/api/drafts/", R"({"title":"kept","content":"d"})"));
  const std::size_t mark = world().log_mark();
  {
    // Keeps the refusal in force until the block ends; the checks after it run on a working table.
    const auto refused = vantro::testing::refuse(database(), "INSERT", "posts");
    vantro::testing::expect_failure(upload(R"({"title":"t","content":"c"})"), 500,
                                    "上传帖子数据失败");
  }
  // The log has its own wording and adds the database error, which the caller does not get to see.
  EXPECT_THAT(vantro::testing::server_messages(world().log_since(mark), "error"),
              ElementsAre(fmt::format("上传帖子到数据库中失败,err:{}", vantro::testing::kRefusal)));
  // The draft outlives a failed upload, so the text is not lost and can be sent again.
  EXPECT_EQ(database().admin("SELECT title FROM drafts"), "kept\n");
}

TEST_F(PostTest, ADraftThatCannotBeDeletedLeavesThePostPublished) {
  const std::size_t mark = world().log_mark();
  // Declared outside the block because the post is looked up after the table has been restored.
  std::int64_t id = 0;
  {
    const auto hidden = vantro::testing::hide_table(database(), "drafts");
    // The caller still gets a success with the new id. The failed deletion of the draft shows up
    // in the log alone.
    const boost::json::value data =
        vantro::testing::success_data(upload(R"({"title":"t","content":"c"})"));
    ASSERT_TRUE(data.is_object());
    id = vantro::testing::number_of(data, "post_id");
  }
  EXPECT_THAT(vantro::testing::server_messages(world().log_since(mark), "error"),
              ElementsAre(fmt::format("删除草稿失败，userId:{},err:{}", user_id(),
                                      vantro::testing::missing_table_error(database(), "drafts"))));
  EXPECT_EQ(database().admin(fmt::format("SELECT title FROM posts WHERE id = {}", id)), "t\n");
}

TEST_F(PostTest, LikeIsIdempotentAndUnLikeRemovesTheLike) {
  const auto id = insert_post(user_id(), "2024-05-01 08:00:00", "p");
  insert_like(31, id);
  // Each call sends a new list request. The test stores a single post, so the first entry is the
  // one in question.
  auto shown_in_list = [&] {
    return vantro::testing::success_data(list("role_id=0&" + std::string(kDay)))
        .at("post_list")
        .at(0);
  };
  EXPECT_EQ(vantro::testing::number_of(shown_in_list(), "like_count"), 1);
  EXPECT_EQ(shown_in_list().at("is_like"), false);

  // The second round repeats a like that already exists: same reply, and the count stays at 2
  // instead of growing to 3.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(like(id).body, R"({"status":200,"message":"","data":null})");
    // Rows are sorted by user id, and callers are numbered from 7000, so 31 comes first.
    EXPECT_EQ(likes_of(id), fmt::format("31\n{}\n", user_id()));
    EXPECT_EQ(vantro::testing::number_of(shown_in_list(), "like_count"), 2);
    EXPECT_EQ(shown_in_list().at("is_like"), true);
    EXPECT_EQ(vantro::testing::number_of(query(id).at("post_info"), "like_count"), 2);
  }
  // The second round finds nothing to remove and still succeeds, and the like of user 31 is
  // untouched in both.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(unlike(id).body, R"({"status":200,"message":"","data":null})");
    EXPECT_EQ(likes_of(id), "31\n");
    EXPECT_EQ(vantro::testing::number_of(shown_in_list(), "like_count"), 1);
    EXPECT_EQ(shown_in_list().at("is_like"), false);
  }
}

TEST_F(PostTest, UnLikeRemovesEveryRowOfThePair) {
  const auto id = insert_post(user_id(), "2024-05-01 08:00:00", "p");
  insert_like(user_id(), id);
  // The table accepts the same pair twice, so an unlike that removed a single row would leave the
  // caller's like standing.
  insert_like(user_id(), id);
  insert_like(32, id);
  vantro::testing::success_data(unlike(id));
  EXPECT_EQ(likes_of(id), "32\n");
}

// Liking does not look up the post first, so the row is written for an id without a post.
TEST_F(PostTest, ALikeOfAnIdThatNamesNoPostIsStored) {
  vantro::testing::success_data(like(555555555));
  EXPECT_EQ(likes_of(555555555), fmt::format("{}\n", user_id()));
}

// A failing statement of a handler: what breaks it, the answer, and its one error line (with
// {user} the caller, {author} the post's author, {post} and the table errors filled in).
struct StatementFailure {
  // Split at its first blank into method and target, so blanks in a query have to be written as
  // "+".
  std::string request;  // "GET /api/post/{post}"
  vantro::testing::Breakage breakage;
  // Compared as it stands; the request and log texts have their placeholders filled in, this one
  // does not.
  std::string message;
  std::string log;
};

// Takes a table of failures through run: each entry breaks the database, sends one request,
// expects a 500 and then exactly one error line.
class PostFailureTest : public PostTest {
 protected:
  // The post is another user's, so that a line naming the caller cannot pass for one that
  // names the author.
  void run(const std::vector<StatementFailure>& failures) {
    // One post serves all entries of a table, since each breakage is undone before the next one
    // begins.
    const auto id = insert_post(author(), "2024-05-01 08:00:00", "p");
    for (const StatementFailure& failure : failures) {
      const std::string request = fill(failure.request, id);
      SCOPED_TRACE(request + " with " + failure.breakage.apply);
      const std::size_t mark = world().log_mark();
      {
        // Lives in the inner block, so the table is whole again before the log line is checked and
        // the next entry starts.
        const vantro::testing::ScopedSql broken(database(), failure.breakage.apply,
                                                failure.breakage.undo);
        const std::size_t blank = request.find(' ');
        vantro::testing::HttpRequest sent{.method = request.substr(0, blank),
                                          .target = request.substr(blank + 1),
                                          .headers = vantro::testing::authorization(token()),
                                          .body = {}};
        vantro::testing::expect_failure(client().send(sent), 500, failure.message);
      }
      EXPECT_THAT(vantro::testing::server_messages(world().log_since(mark), "error"),
                  ElementsAre(fill(failure.log, id)));
    }
  }

 private:
  // Differs from the caller for any id and has no user row; the failure tests need just the
  // number.
  std::int32_t author() const { return user_id() + 100000; }

  std::string fill(const std::string& text, std::int64_t id) const {
    // The pattern is known only at run time, hence fmt::runtime. Names that a text does not use
    // are ignored, and a literal brace has to be doubled. With post 12, "postIds:[{post}]" becomes
    // "postIds:[12]".
    return fmt::format(
        fmt::runtime(text), fmt::arg("user", user_id()), fmt::arg("author", author()),
        fmt::arg("post", id),
        fmt::arg("posts", vantro::testing::missing_table_error(database(), "posts")),
        fmt::arg("likes", vantro::testing::missing_table_error(database(), "post_likes")),
        fmt::arg("users", vantro::testing::missing_table_error(database(), "user")),
        fmt::arg("no_user_id", "Error 1054 (42S22): Unknown column 'user_id' in 'WHERE'"));
  }
};

// The entries follow the order of the statements: posts, like counts, the caller's likes, authors.
// Each breakage lets the earlier ones pass. Hiding post_likes would break both like reads, so the
// single log line proves that the list stops at the first.
TEST_F(PostFailureTest, ListStopsAtTheFirstFailingStatement) {
  using vantro::testing::hidden;
  const std::string list = "GET /api/post/?role_id=0&" + std::string(kDay);
  // The doubled braces leave one pair in the expected line, around the start time, stop time and
  // role id of the request.
  run({
      {list, hidden("posts"), "帖子列表查询失败",
       "帖子列表查询失败，param:{{2024-05-01 00:00:00 2024-05-02 00:00:00 0}},error:{posts}"},
      {list, hidden("post_likes"), "帖子列表点赞数查询失败",
       "帖子列表点赞数查询失败，userId:{user},postIds:[{post}],err:{likes}"},
      {list, vantro::testing::likes_without_user_id(), "帖子列表用户点赞信息查询失败",
       "帖子列表用户点赞信息查询失败，userId:{user},postId:[{post}],err:{no_user_id}"},
      {list, hidden("user"), "批量查询帖子发布者信息失败",
       "批量查询帖子发布者信息失败，postIds:[{post}],userIds:[{author}],err:{users}"},
  });
}

// The single read runs the same four steps as the list, with log texts of its own. The last entry
// names the author and not the caller as user_id, which is why the two ids differ.
TEST_F(PostFailureTest, QueryStopsAtTheFirstFailingStatement) {
  using vantro::testing::hidden;
  const std::string query = "GET /api/post/{post}";
  run({
      {query, hidden("posts"), "帖子查询异常", "帖子数据库查询失败，post_id:{post},err:{posts}"},
      {query, hidden("post_likes"), "贴子点赞数查询异常",
       "贴子点赞数查询失败，post_id:{post},err:{likes}"},
      {query, vantro::testing::likes_without_user_id(), "贴子用户是否点赞查询失败",
       "贴子用户是否点赞查询失败，user_id:{user},post_id:{post},err:{no_user_id}"},
      {query, hidden("user"), "查询帖子发布者信息失败",
       "查询帖子发布者信息失败，user_id:{author},post_id:{post},err:{users}"},
  });
}

TEST_F(PostFailureTest, LikeAndUnLikeAnswer500WhenTheirStatementsFail) {
  using vantro::testing::hidden;
  // A like fails with the same reply and log text whether the table is gone or the insert is
  // refused; only the database error at the end differs.
  run({
      {"POST /api/post/{post}/like", hidden("post_likes"), "贴子点赞异常",
       "贴子点赞插入数据库异常，userId:{user},postId:{post},err:{likes}"},
      {"POST /api/post/{post}/like", vantro::testing::refused("INSERT", "post_likes"),
       "贴子点赞异常",
       "贴子点赞插入数据库异常，userId:{user},postId:{post},err:" +
           std::string(vantro::testing::kRefusal)},
      {"DELETE /api/post/{post}/like", hidden("post_likes"), "贴子取消点赞异常",
       "贴子取消点赞删除数据库异常，userId:{user},postId:{post},err:{likes}"},
  });
  // Counted after the table is back under its name: none of the failed requests left a row.
  EXPECT_EQ(database().admin("SELECT COUNT(*) FROM post_likes"), "0\n");
}

}  // namespace
