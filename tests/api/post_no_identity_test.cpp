// The post board without a caller identity (token gate off, no default user): every handler
// but the comment list asks for the caller first, before it binds anything.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "api/api_fixture.hpp"

namespace {

using ::testing::IsEmpty;

// Sends requests without an authorization header to a server whose token check is switched off. It
// builds on ApiTest because PostApiTest would add a token to its requests. One test goes through
// the handlers that must answer 404 and then checks that their tables stayed empty; the other
// stores a comment directly and reads it through the one route that needs no caller.
class PostNoIdentityTest : public vantro::testing::ApiTest {
 public:
  // Runs once before the first test of the suite, so both tests talk to the same server with these
  // settings.
  static void SetUpTestSuite() {
    vantro::testing::ServerSettings settings;
    settings.jwt = false;
    start_world(std::move(settings));
  }
};

TEST_F(PostNoIdentityTest, EveryHandlerButTheCommentListNeedsACaller) {
  struct Case {
    std::string method;
    std::string target;
    std::string body;
  };
  // Well-formed requests stand beside ones with a bad id, a missing query or an empty body. With a
  // caller those would get 400, so a 404 here proves that the caller is looked up first.
  const std::vector<Case> cases = {
      {"GET", "/api/post/?role_id=0&start_time=2024-05-01+00:00:00&stop_time=2024-05-02+00:00:00",
       ""},
      {"GET", "/api/post/", ""},
      {"GET", "/api/post/5", ""},
      {"GET", "/api/post/0", ""},
      {"POST", "/api/post/", R"({"title":"t","content":"c"})"},
      {"POST", "/api/post/", ""},
      {"POST", "/api/post/5/like", ""},
      {"POST", "/api/post/abc/like", ""},
      {"DELETE", "/api/post/5/like", ""},
      {"POST", "/api/post/5/comments/", R"({"content":"c"})"},
      {"POST", "/api/post/0/comments/", ""},
      {"DELETE", "/api/post/5/comments/6", ""},
      {"DELETE", "/api/post/0/comments/0", ""},
      {"GET", "/api/drafts/", ""},
      {"POST", "/api/drafts/", R"({"title":"t","content":"c"})"},
      {"DELETE", "/api/drafts/", ""},
  };
  vantro::testing::HttpClient http = client();
  const std::size_t mark = world().log_mark();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    vantro::testing::HttpRequest request{
        .method = c.method, .target = c.target, .headers = {}, .body = c.body};
    vantro::testing::expect_failure(http.send(request), 404, "无法获取用户信息");
  }
  EXPECT_THAT(vantro::testing::server_messages(world().log_since(mark), "error"), IsEmpty());
  for (const char* table : {"posts", "post_likes", "post_comments", "drafts"}) {
    EXPECT_EQ(database().admin(std::string("SELECT COUNT(*) FROM ") + table), "0\n") << table;
  }
}

TEST_F(PostNoIdentityTest, TheCommentListNeedsNoCaller) {
  database().admin(
      "INSERT INTO post_comments (created_at, user_id, post_id, content) "
      "VALUES ('2024-05-01 09:00:00', 77, 5, 'hello')");
  vantro::testing::HttpClient http = client();
  const vantro::testing::HttpResponse listed = http.get("/api/post/5/comments/");
  const boost::json::value data = vantro::testing::success_data(listed);
  ASSERT_TRUE(data.is_object());
  EXPECT_EQ(data.at("comment_list").as_array().size(), 1u);
  // Id 0 reaches the path check and fails there, so the 400 also shows that no caller was asked
  // for.
  vantro::testing::expect_failure(
      http.get("/api/post/0/comments/"), 400,
      "invalid uri path,err:Key: 'QueryCommentURI.PostId' Error:Field validation for 'PostId' "
      "failed on the 'min' tag");
}

}  // namespace
