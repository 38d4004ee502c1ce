// Posts on a real server: the list's window read is served by idx_posts_created_at.
#include "dao/post.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dao/dsn.hpp"
#include "dao/migrate.hpp"
#include "dao/service.hpp"
#include "support/test_database.hpp"
#include "unit/dao/captured_log.hpp"

namespace {

namespace dao = vantro::dao;

class PostDaoTest : public ::testing::Test {
 protected:
  // The database logs to `log_`, because last_statement() takes the SQL from there.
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
    // Cuts off the location, time and row count in front of the statement. What remains has its
    // values written in, so EXPLAIN can run it without parameters.
    const std::size_t select = body.find("SELECT ");
    return select == std::string::npos ? "" : body.substr(select);
  }

  // The index the server picks for `sql`, and the rows it expects to examine.
  std::pair<std::string, std::int64_t> plan_of(const std::string& sql) const {
    // Runs on the logged database as well, so take last_statement() before calling this.
    auto plan = dao::s().db->query("EXPLAIN " + sql);
    EXPECT_TRUE(plan) << plan.error().text();
    // A plan of more than one row, such as a join's, gives an empty index name, which fails the
    // caller's comparison.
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

TEST_F(PostDaoTest, TheWindowReadUsesTheCreatedAtIndex) {
  // 2,000 posts over 30 days, about 66 a day, a third of them about role 1.
  database_.admin(
      "INSERT INTO posts (created_at, updated_at, user_id, title, content, role_ids) "
      "SELECT '2024-01-01 00:00:00' + INTERVAL (seq * 1296) SECOND, '2024-01-01 00:00:00', "
      "seq % 50, CONCAT('t', seq), 'c', IF(seq % 3 = 0, '[1]', NULL) FROM seq_1_to_2000; "
      "ANALYZE TABLE posts");
  // One post every 1,296 seconds puts post 600 exactly at the start (9 days = 777,600 s) and post
  // 666 last before the stop, as 864,000 / 1,296 is 666.7. That makes 67 posts, and 23 multiples
  // of 3 among them for role 1. Role 0 sets no filter.
  const vantro::Time start = *vantro::parse_local_datetime("2024-01-10 00:00:00");
  const vantro::Time stop = *vantro::parse_local_datetime("2024-01-11 00:00:00");

  for (const std::int32_t role : {0, 1}) {
    SCOPED_TRACE(role);
    log_.clear();
    auto posts = dao::Post_Page_Query(start, stop, role);
    ASSERT_TRUE(posts) << posts.error().text();
    EXPECT_EQ(posts->size(), role == 0 ? 67u : 23u);
    const std::string sql = last_statement();
    ASSERT_NE(sql, "");
    const auto [index, rows] = plan_of(sql);
    EXPECT_EQ(index, "idx_posts_created_at") << sql;
    // A scan of the whole table would be estimated near 2,000 rows; the window alone holds 67.
    EXPECT_LT(rows, 100) << sql;
  }
}

}  // namespace
