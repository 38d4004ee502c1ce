// Likes on a real server: one row per pair whatever overlaps, also from several pools on one
// database, and the batch reads of the post list.
#include "dao/post_like.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dao/dsn.hpp"
#include "dao/migrate.hpp"
#include "dao/service.hpp"
#include "logger/log.hpp"
#include "support/table_hold.hpp"
#include "support/test_database.hpp"

namespace {

namespace dao = vantro::dao;

std::unique_ptr<dao::Database> open_database(const std::string& dsn) {
  auto db = dao::Database::open(*dao::parse_dsn(dsn), vantro::logger::SqlLogAdapterInstance());
  if (!db) throw std::runtime_error(db.error().text());
  return std::move(*db);
}

dao::PostLike like_of(std::int32_t user, std::uint64_t post) {
  dao::PostLike like;
  like.UserId = user;
  like.PostId = post;
  return like;
}

class PostLikeDaoTest : public ::testing::Test {
 protected:
  // Migrates first, since the move into the service leaves `db` null. Calls that name no database,
  // and like_lock_is_free, work on the service set here.
  void SetUp() override {
    auto db = open_database(database_.dsn());
    auto migrated = dao::auto_migrate_all(*db);
    ASSERT_TRUE(migrated) << migrated.error().text();
    dao::set_service(dao::Service{database_.dsn(), std::move(db)});
  }
  // Runs before the fixture's members are destroyed, so the service no longer refers to the test
  // database by the time `database_` goes.
  void TearDown() override { dao::set_service(dao::Service{}); }

  std::string admin(std::string_view sql) const { return database_.admin(sql); }

  vantro::testing::TestDatabase database_;
};

// Whether the named lock of a pair is free.
bool like_lock_is_free(std::int32_t user, std::uint64_t post) {
  // The name must be spelled exactly as the like spells it, e.g. `vantro.post_like:-3:5` for user
  // -3 and post 5: a name nobody locks is free too, and the check would then prove nothing. A
  // failed query or a missing row counts as not free.
  auto row = dao::s().db->first("SELECT IS_FREE_LOCK(?)",
                                {dao::text(fmt::format("vantro.post_like:{}:{}", user, post))});
  return row && *row && (*row)->int64(0) == 1;
}

TEST_F(PostLikeDaoTest, ASecondLikeFindsTheFirstAndTheLockIsFreedEachTime) {
  // The greatest 64-bit value, 2^64 - 1, which a signed binding would turn into -1. The negative
  // user beside it covers the other sign.
  const std::uint64_t big_post = 18446744073709551615u;
  for (const std::uint64_t post : {std::uint64_t{5}, big_post}) {
    SCOPED_TRACE(post);
    dao::PostLike first = like_of(-3, post);
    ASSERT_TRUE(dao::PostLike_Like(first));
    EXPECT_FALSE(vantro::is_zero(first.CreatedAt));
    EXPECT_TRUE(like_lock_is_free(-3, post));

    // Backdating the row tells the two outcomes apart: a second insert would hand back a present
    // time, while finding the first like hands back 2020.
    admin(fmt::format("UPDATE post_likes SET created_at = '2020-01-01 00:00:00' WHERE post_id = {}",
                      post));
    dao::PostLike again = like_of(-3, post);
    ASSERT_TRUE(dao::PostLike_Like(again));
    EXPECT_EQ(again.CreatedAt, *vantro::parse_local_datetime("2020-01-01 00:00:00"));
    EXPECT_TRUE(like_lock_is_free(-3, post));
    // One line per row, so a single `-3` shows both that no second row came and that the negative
    // id was stored as it is.
    EXPECT_EQ(admin(fmt::format("SELECT user_id FROM post_likes WHERE post_id = {}", post)),
              "-3\n");
  }
}

// Each thread has a database of its own, as separate server processes would; the held table
// makes every like wait at its first statement on it until all of them are under way.
TEST_F(PostLikeDaoTest, OverlappingLikesFromSeveralPoolsLeaveOneRow) {
  constexpr int kLikes = 8;
  std::vector<std::unique_ptr<dao::Database>> pools;
  for (int i = 0; i < kLikes; ++i) pools.push_back(open_database(database_.dsn()));
  std::atomic<int> failed{0};
  std::vector<std::thread> likes;
  {
    // The block ends the hold before the joins. Joining inside it would wait for threads that
    // themselves wait for the table.
    const vantro::testing::TableHold hold(database_, "post_likes");
    for (int i = 0; i < kLikes; ++i) {
      likes.emplace_back([&, i] {
        dao::PostLike like = like_of(9, 77);
        if (!dao::PostLike_Like(*pools[i], like)) ++failed;
      });
    }
    hold.wait_for_waiters(kLikes);
  }
  for (std::thread& like : likes) like.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(admin("SELECT COUNT(*) FROM post_likes WHERE user_id = 9 AND post_id = 77"), "1\n");
}

TEST_F(PostLikeDaoTest, UnLikeRemovesEveryRowOfThePairOnly) {
  // No unique key guards the pair, so (1, 7) can stand twice. The columns here are post then user,
  // while UnLike takes user then post. Its second call finds nothing left and must still succeed.
  admin("INSERT INTO post_likes (post_id, user_id) VALUES (1, 7), (1, 7), (1, 8), (2, 7)");
  ASSERT_TRUE(dao::PostLike_UnLike(7, 1));
  ASSERT_TRUE(dao::PostLike_UnLike(7, 1));
  EXPECT_EQ(admin("SELECT post_id, user_id FROM post_likes ORDER BY post_id, user_id"),
            "1\t8\n2\t7\n");
}

TEST_F(PostLikeDaoTest, CountsAndExistenceHoldOnlyPostsWithLikes) {
  admin(
      "INSERT INTO post_likes (post_id, user_id) VALUES (1, 7), (1, 8), (1, 9), (2, 8), "
      "(3, 7), (3, 7)");
  const std::vector<std::uint64_t> posts{1, 2, 3, 4};

  // Rows are counted, not users: post 3 has user 7 twice and gives 2. Post 4 has no likes and is
  // left out rather than given as 0.
  auto counts = dao::PostLike_Count_Batch(posts);
  ASSERT_TRUE(counts) << counts.error().text();
  EXPECT_EQ(*counts, (std::map<std::uint64_t, std::int64_t>{{1, 3}, {2, 1}, {3, 2}}));
  auto liked = dao::PostLike_Exists_Batch(7, posts);
  ASSERT_TRUE(liked) << liked.error().text();
  EXPECT_EQ(*liked, (std::map<std::uint64_t, bool>{{1, true}, {3, true}}));

  // Each fallback differs from the expected value, so a failed read can't pass. Unlike the batch,
  // the single count gives 0 for a post without likes.
  EXPECT_EQ(dao::PostLike_Count(1).value_or(-1), 3);
  EXPECT_EQ(dao::PostLike_Count(4).value_or(-1), 0);
  EXPECT_EQ(dao::PostLike_Exists(8, 2).value_or(false), true);
  EXPECT_EQ(dao::PostLike_Exists(7, 2).value_or(true), false);

  auto no_counts = dao::PostLike_Count_Batch({});
  ASSERT_TRUE(no_counts) << no_counts.error().text();
  EXPECT_TRUE(no_counts->empty());
  auto none_liked = dao::PostLike_Exists_Batch(7, {});
  ASSERT_TRUE(none_liked) << none_liked.error().text();
  EXPECT_TRUE(none_liked->empty());
}

}  // namespace
