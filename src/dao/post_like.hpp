// Likes of posts (table `post_likes`, migrated by the service): one row per user and post,
// kept so by PostLike_Like, since the table has no key on the pair.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <span>

#include "common/time.hpp"
#include "dao/database.hpp"
#include "dao/db_error.hpp"

namespace vantro::dao {

struct PostLike {
  std::uint64_t PostId = 0;
  std::int32_t UserId = 0;  // who liked
  Time CreatedAt = kZeroTime;
};

// Records that data.UserId likes data.PostId unless a like of the pair exists; the existing
// or new row is written back into `data`. The post id is not looked up. Overlapping calls for
// one pair, also from other processes on the same database, leave one row: the look-up and
// the insert run under a named lock of the database server, waited for at most
// kPostLikeLockWaitSeconds.
std::expected<void, DbError> PostLike_Like(PostLike& data);
// The same on a given database (tests that play several processes).
std::expected<void, DbError> PostLike_Like(Database& db, PostLike& data);

inline constexpr int kPostLikeLockWaitSeconds = 10;

// Removes every like of the pair; none is no error.
std::expected<void, DbError> PostLike_UnLike(std::int32_t userId, std::uint64_t postId);

// The number of likes of a post.
std::expected<std::int64_t, DbError> PostLike_Count(std::uint64_t postId);

// The number of likes of each post among `postIds` that has any. An empty list still runs
// its statement and gives an empty map.
std::expected<std::map<std::uint64_t, std::int64_t>, DbError> PostLike_Count_Batch(
    std::span<const std::uint64_t> postIds);

// Whether the user likes the post.
std::expected<bool, DbError> PostLike_Exists(std::int32_t userId, std::uint64_t postId);

// The posts among `postIds` that the user likes, each mapped to true. An empty list still runs
// its statement and gives an empty map.
std::expected<std::map<std::uint64_t, bool>, DbError> PostLike_Exists_Batch(
    std::int32_t userId, std::span<const std::uint64_t> postIds);

}  // namespace vantro::dao
