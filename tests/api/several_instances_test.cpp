// Two server processes on one database, each with the file cache on, answer as one service:
// what two callers do at once through different processes leaves the rows one process would.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "api/api_fixture.hpp"
#include "support/table_hold.hpp"

namespace vantro::testing {
namespace {

class SeveralInstancesTest : public ::testing::Test {
 protected:
  SeveralInstancesTest() { middleware::jwt::set_signing_key(std::string(kApiTokenKey)); }

  ServerSettings settings() const {
    ServerSettings s;
    s.dsn = database_.dsn();
    s.jwt_key = kApiTokenKey;
    s.weixin_site = wechat_.site();
    s.environment["VANTRO_FILE_CACHE_ENABLE"] = "true";
    return s;
  }

  // `count` requests made at once, alternately through each process.
  template <class Request>
  std::vector<HttpResponse> through_both(int count, Request request) {
    std::vector<std::future<HttpResponse>> replies;
    for (int i = 0; i < count; ++i) {
      replies.push_back(std::async(std::launch::async, [&, port = ports_[i % 2]] {
        HttpClient http(port);
        return request(http);
      }));
    }
    return wait_all(replies);
  }

  static std::vector<HttpResponse> wait_all(std::vector<std::future<HttpResponse>>& replies) {
    std::vector<HttpResponse> answers;
    for (auto& reply : replies) answers.push_back(reply.get());
    return answers;
  }

  TestDatabase database_;
  FakeWeChat wechat_;
  ServerProcess first_{settings()};
  ServerProcess second_{settings()};
  const std::uint16_t ports_[2] = {first_.port(), second_.port()};
};

TEST_F(SeveralInstancesTest, AFirstLoginOfOneCodeThroughBothAtOnceMakesOneUser) {
  constexpr int kLogins = 6;
  wechat_.set_reply("both", FakeWeChatReply::OpenId("openid-both"));
  // The exchanges are answered only once every login has asked, so all of them overlap.
  wechat_.hold_until("both", kLogins);
  const auto answers = through_both(kLogins, [](HttpClient& http) {
    return http.post("/api/users/wx/login",
                     boost::json::serialize(boost::json::object{{"code", "both"}}));
  });
  std::vector<std::int64_t> ids;
  for (const HttpResponse& answer : answers) {
    const boost::json::value data = success_data(answer);
    ASSERT_TRUE(data.is_object()) << answer.body;
    ids.push_back(number_of(data.at("user_info"), "user_id"));
  }
  for (std::int64_t id : ids) EXPECT_EQ(id, ids.front());
  EXPECT_EQ(database_.admin("SELECT id FROM `user` WHERE open_id = 'openid-both'"),
            fmt::format("{}\n", ids.front()));
}

// A session holds the table, so each like stops at its first statement on it until as many
// as both processes let into the database at once are waiting, from both. Without the named
// lock around the look-up and the insert, all of them would find no like and insert one.
TEST_F(SeveralInstancesTest, ALikeThroughBothAtOnceLeavesOneRow) {
  constexpr int kLikes = 8;
  const std::string token = token_for(5, "liker");
  HttpClient http(first_.port());
  const boost::json::value post = success_data(
      http.post("/api/post/", R"({"title":"t","content":"c"})", authorization(token)));
  ASSERT_TRUE(post.is_object());
  const std::int64_t id = number_of(post, "post_id");

  std::vector<std::future<HttpResponse>> replies;
  {
    const TableHold hold(database_, "post_likes");
    for (int i = 0; i < kLikes; ++i) {
      replies.push_back(std::async(std::launch::async, [&, port = ports_[i % 2]] {
        HttpClient liker(port);
        return liker.post(fmt::format("/api/post/{}/like", id), "", authorization(token));
      }));
    }
    // Each process lets one like per I/O thread (one per core) into the database at a time;
    // the others wait their turn in the process.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    hold.wait_for_waiters(std::min(kLikes, 2 * cores));
  }
  for (const HttpResponse& answer : wait_all(replies)) {
    EXPECT_EQ(answer.body, R"({"status":200,"message":"","data":null})");
  }
  EXPECT_EQ(database_.admin(fmt::format("SELECT user_id FROM post_likes WHERE post_id = {}", id)),
            "5\n");
}

}  // namespace
}  // namespace vantro::testing
