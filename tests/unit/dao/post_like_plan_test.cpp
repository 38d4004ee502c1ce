// The post list's like reads on a real server: the caller's likes among the listed posts are
// found through idx_post_likes_post_id_user_id, not by reading every like of the caller.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "dao/dsn.hpp"
#include "dao/migrate.hpp"
#include "dao/post_like.hpp"
#include "dao/service.hpp"
#include "support/test_database.hpp"
#include "unit/dao/captured_log.hpp"

namespace {

namespace dao = vantro::dao;

class PostLikePlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = dao::Database::open(*dao::parse_dsn(database_.dsn()), log_.adapter());
    ASSERT_TRUE(db) << db.error().text();
    auto migrated = dao::auto_migrate_all(**db);
    ASSERT_TRUE(migrated) << migrated.error().text();
    dao::set_service(dao::Service{database_.dsn(), std::move(*db)});
  }
  void TearDown() override { dao::set_service(dao::Service{}); }

  // The statement of the last statement line, with its values written in.
  std::string last_statement() const {
    const std::vector<std::string> lines = log_.lines();
    if (lines.empty()) return "";
    const std::string body = vantro::testing::level_and_body(lines.back()).second;
    const std::size_t select = body.find("SELECT ");
    return select == std::string::npos ? "" : body.substr(select);
  }

  // The index the server picks for `sql`, and the rows it expects to examine.
  std::pair<std::string, std::int64_t> plan_of(const std::string& sql) const {
    auto plan = dao::s().db->query("EXPLAIN " + sql);
    EXPECT_TRUE(plan) << plan.error().text();
    if (!plan || plan->rows.size() != 1) return {"", -1};
    std::pair<std::string, std::int64_t> picked{"", -1};
    for (std::size_t i = 0; i < plan->columns.size(); ++i) {
      if (plan->columns[i] == "key") picked.first = plan->rows[0].text(i);
      if (plan->columns[i] == "rows") picked.second = plan->rows[0].int64(i);
    }
    return picked;
  }

  vantro::testing::TestDatabase database_;
  vantro::testing::CapturedLog log_;
};

TEST_F(PostLikePlanTest, TheCallersLikesAmongThePostsUseThePostUserIndex) {
  // 2,000 posts with 10 likes each; the caller (user 7) likes every fourth post.
  database_.admin(
      "INSERT INTO post_likes (post_id, user_id) "
      "SELECT p.seq, 100 + (p.seq * 7 + u.seq) % 400 FROM seq_1_to_2000 p, seq_1_to_10 u; "
      "INSERT INTO post_likes (post_id, user_id) SELECT seq, 7 FROM seq_1_to_2000 "
      "WHERE seq % 4 = 0; ANALYZE TABLE post_likes");
  std::vector<std::uint64_t> posts(67);
  std::iota(posts.begin(), posts.end(), std::uint64_t{1000});

  log_.clear();
  auto liked = dao::PostLike_Exists_Batch(7, posts);
  ASSERT_TRUE(liked) << liked.error().text();
  EXPECT_EQ(liked->size(), 17u);
  const std::string sql = last_statement();
  ASSERT_NE(sql, "");
  const auto [index, rows] = plan_of(sql);
  EXPECT_EQ(index, "idx_post_likes_post_id_user_id") << sql;
  EXPECT_LT(rows, 200) << sql;
}

}  // namespace
