// Reads over a list of ids: each id once, and at most kMaxIdsPerStatement ids per statement,
// so that a long list stays under the server's placeholder limit.
#include "dao/in_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <numeric>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "support/test_database.hpp"
#include "unit/dao/captured_log.hpp"

namespace {

namespace dao = vantro::dao;

// Gives the ids 1 to count in rising order, or an empty vector for a count of zero.
std::vector<std::uint64_t> ids_from_one(std::size_t count) {
  std::vector<std::uint64_t> ids(count);
  std::iota(ids.begin(), ids.end(), std::uint64_t{1});
  return ids;
}

std::vector<std::size_t> sizes_of(const std::vector<std::span<const std::uint64_t>>& chunks) {
  std::vector<std::size_t> sizes;
  for (const auto& chunk : chunks) sizes.push_back(chunk.size());
  return sizes;
}

TEST(InListTest, ChunksHoldAtMostTheLimitEach) {
  constexpr std::size_t kLimit = dao::kMaxIdsPerStatement;
  struct Case {
    std::size_t ids;
    std::vector<std::size_t> sizes;
  };
  // An empty list still yields one chunk, of size 0, which is why a query over no ids runs one
  // statement. The last case pins the limit itself: six full chunks and 5,600 ids make 65,600 only
  // when the limit is 10,000.
  const Case cases[] = {
      {0, {0}},
      {1, {1}},
      {kLimit - 1, {kLimit - 1}},
      {kLimit, {kLimit}},
      {kLimit + 1, {kLimit, 1}},
      {2 * kLimit, {kLimit, kLimit}},
      {65'600, {kLimit, kLimit, kLimit, kLimit, kLimit, kLimit, 5'600}},
  };
  for (const Case& c : cases) {
    // The chunks are spans into this vector, so it has to outlive them.
    const std::vector<std::uint64_t> ids = ids_from_one(c.ids);
    const auto chunks = dao::id_chunks(std::span<const std::uint64_t>(ids));
    EXPECT_EQ(sizes_of(chunks), c.sizes) << c.ids;
    // Sizes alone would not notice a lost, repeated or reordered id; joining the chunks must give
    // back the input exactly.
    std::vector<std::uint64_t> joined;
    for (const auto& chunk : chunks) joined.insert(joined.end(), chunk.begin(), chunk.end());
    EXPECT_EQ(joined, ids) << c.ids;
  }
}

TEST(InListTest, DistinctIdsKeepTheirFirstPlace) {
  // The repeats of 7 and 3 are dropped where they recur, and the rest is neither sorted nor moved,
  // so -1 stays ahead of 9.
  const std::vector<std::int32_t> ids{7, 3, 7, -1, 3, 9, 7};
  EXPECT_EQ(dao::distinct_ids(std::span<const std::int32_t>(ids)),
            (std::vector<std::int32_t>{7, 3, -1, 9}));
}

// Opens a connection whose statements go to a captured log, so tests can check both the rows read
// and the statements sent. Members are destroyed in reverse order: the connection goes first, then
// the log it was opened with, then the database.
class InListQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = dao::Database::open(*dao::parse_dsn(database_.dsn()), log_.adapter());
    ASSERT_TRUE(db) << db.error().text();
    db_ = std::move(*db);
    // The seq_1_to_20001 tables come from MariaDB's sequence engine. Their 20,001 posts match the
    // longest list read below, two full statements and one id more.
    database_.admin(
        "CREATE TABLE likes (post_id bigint unsigned, user_id int);"
        "INSERT INTO likes SELECT seq, 1 FROM seq_1_to_20001;"
        "INSERT INTO likes SELECT seq, 1 FROM seq_1_to_20001 WHERE seq % 2 = 0;"
        "INSERT INTO likes SELECT seq, 0 FROM seq_1_to_20001 WHERE seq % 2 = 0");
    log_.clear();
  }

  // The likes of user 1 among `posts`, by post, and the statement lines it logged.
  std::pair<std::map<std::uint64_t, std::int64_t>, std::vector<std::string>> counts_of(
      const std::vector<std::uint64_t>& posts) {
    log_.clear();
    auto result = dao::query_by_ids(*db_,
                                    "SELECT post_id, count(*) FROM likes WHERE user_id = ? AND "
                                    "post_id IN ({}) GROUP BY post_id",
                                    {dao::integer(1)}, std::span<const std::uint64_t>(posts));
    EXPECT_TRUE(result) << result.error().text();
    std::map<std::uint64_t, std::int64_t> counts;
    if (result) {
      EXPECT_EQ(result->columns.size(), 2u);
      // Adding instead of assigning exposes a post read by two statements: post 1 would end at 2
      // instead of 1.
      for (const dao::Row& row : result->rows) counts[row.uint64(0)] += row.int64(1);
    }
    return {counts, log_.lines()};
  }

  vantro::testing::TestDatabase database_;
  vantro::testing::CapturedLog log_;
  std::unique_ptr<dao::Database> db_;
};

// Odd posts have one like of user 1, even posts two of user 1 and one of user 0: every post of
// the list is in the result, and a post counted in two statements would show.
TEST_F(InListQueryTest, ALongListIsReadInStatementsOfAtMostTheLimit) {
  constexpr std::size_t kLimit = dao::kMaxIdsPerStatement;
  // With a limit of 10,000 these lists take 1, 2 and 3 statements.
  for (const std::size_t count : {kLimit, kLimit + 1, 2 * kLimit + 1}) {
    SCOPED_TRACE(count);
    std::vector<std::uint64_t> posts = ids_from_one(count);
    // If repeats were kept, the first case would hold 10,001 ids and need a second statement, and
    // post 1 would be counted twice.
    posts.push_back(1);  // a repeat of the first post, past the first statement's ids
    const auto [counts, lines] = counts_of(posts);
    ASSERT_EQ(counts.size(), count);
    for (const auto& [post, likes] : counts) ASSERT_EQ(likes, post % 2 == 0 ? 2 : 1) << post;
    // Division rounded up: 10,001 ids give 20,000 / 10,000 = 2 statements.
    ASSERT_EQ(lines.size(), (count + kLimit - 1) / kLimit);
    for (const std::string& line : lines) {
      const std::string body = vantro::testing::level_and_body(line).second;
      EXPECT_NE(body.find("WHERE user_id = 1 AND post_id IN ("), std::string::npos) << body;
      // A list of n ids has n - 1 commas and the selected columns add one, so a full statement has
      // exactly as many commas as the limit.
      EXPECT_LE(std::ranges::count(body, ','), static_cast<std::ptrdiff_t>(kLimit)) << body;
    }
  }
}

TEST_F(InListQueryTest, AnEmptyListRunsOneStatementThatFindsNothing) {
  const auto [counts, lines] = counts_of({});
  EXPECT_TRUE(counts.empty());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].find("post_id IN (NULL)") != std::string::npos) << lines[0];
}

// One id over the limit makes two chunks. A single logged statement shows that the second is not
// sent once the first has failed.
TEST_F(InListQueryTest, AFailingStatementEndsTheRead) {
  const std::vector<std::uint64_t> posts = ids_from_one(dao::kMaxIdsPerStatement + 1);
  log_.clear();
  auto result = dao::query_by_ids(*db_, "SELECT post_id FROM no_such_table WHERE post_id IN ({})",
                                  {}, std::span<const std::uint64_t>(posts));
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().text().find("no_such_table"), std::string::npos)
      << result.error().text();
  EXPECT_EQ(log_.lines().size(), 1u);
}

}  // namespace
