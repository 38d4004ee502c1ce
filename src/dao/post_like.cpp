#include "dao/post_like.hpp"

#include <fmt/format.h>

#include <source_location>
#include <string>
#include <utility>

#include "dao/columns.hpp"
#include "dao/in_list.hpp"
#include "dao/named_lock.hpp"
#include "dao/records.hpp"
#include "dao/service.hpp"

namespace vantro::dao {

namespace {

// The table has no primary key, so the first-row order falls back to its first column.
constexpr std::string_view kSelectLikeOfPair =
    "SELECT `post_id`, `user_id`, `created_at` FROM `post_likes` "
    "WHERE user_id = ? and post_id = ? ORDER BY `post_likes`.`post_id` LIMIT 1";

constexpr std::string_view kInsertLike =
    "INSERT INTO `post_likes` (`post_id`, `user_id`, `created_at`) VALUES (?, ?, ?)";

constexpr std::string_view kDeleteLikesOfPair =
    "DELETE FROM `post_likes` WHERE user_id = ? and post_id = ?";

constexpr std::string_view kCountLikesOfPost =
    "SELECT count(*) FROM `post_likes` WHERE post_id = ?";

// {} takes the placeholder list of the post ids (in_list_placeholders), never a value.
constexpr std::string_view kCountLikesOfPosts =
    "SELECT post_id,count(*) as like_count FROM `post_likes` WHERE post_id in ({}) "
    "GROUP BY `post_id`";

constexpr std::string_view kCountLikesOfPair =
    "SELECT count(*) FROM `post_likes` WHERE user_id = ? and post_id = ?";

// {} takes the placeholder list of the post ids (in_list_placeholders), never a value.
constexpr std::string_view kSelectLikedPostsOfUser =
    "SELECT `post_id` FROM `post_likes` WHERE user_id = ? AND post_id in ({}) "
    "GROUP BY `post_id`";

// "vantro.post_like:<user>:<post>": at most 49 characters, within the server's 64. Every
// process derives the same name from the pair.
std::string like_lock_name(const PostLike& like) {
  return fmt::format("vantro.post_like:{}:{}", like.UserId, like.PostId);
}

PostLike like_from_row(const Row& row) {
  return PostLike{.PostId = row.uint64(0), .UserId = row.int32(1), .CreatedAt = row.time(2)};
}

// The look-up and the insert, run while the pair's lock is held.
std::expected<void, DbError> like_locked(HeldConnection& held, PostLike& data) {
  auto found = held.query(kSelectLikeOfPair, {integer(data.UserId), unsigned_integer(data.PostId)});
  return and_then(std::move(found), [&](const QueryResult& likes) -> std::expected<void, DbError> {
    if (!likes.rows.empty()) {
      data = like_from_row(likes.rows.front());
      return {};
    }
    stamp_created(data.CreatedAt, now_func());
    return map_value(held.exec(kInsertLike, {unsigned_integer(data.PostId), integer(data.UserId),
                                             time(data.CreatedAt)}),
                     ignore_value);
  });
}

// The count of a "SELECT count(*)" that Database::first read.
std::int64_t count_of(const std::optional<Row>& row) {
  return row ? row->int64(0) : 0;
}

}  // namespace

std::expected<void, DbError> PostLike_Like(PostLike& data) {
  return PostLike_Like(db(), data);
}

std::expected<void, DbError> PostLike_Like(Database& database, PostLike& data) {
  return with_named_lock<std::expected<void, DbError>>(
      database, like_lock_name(data), kPostLikeLockWaitSeconds,
      [&](HeldConnection& held) { return like_locked(held, data); });
}

std::expected<void, DbError> PostLike_UnLike(std::int32_t userId, std::uint64_t postId) {
  return map_value(db().exec(kDeleteLikesOfPair, {integer(userId), unsigned_integer(postId)}),
                   ignore_value);
}

std::expected<std::int64_t, DbError> PostLike_Count(std::uint64_t postId) {
  return map_value(db().first(kCountLikesOfPost, {unsigned_integer(postId)}), count_of);
}

std::expected<std::map<std::uint64_t, std::int64_t>, DbError> PostLike_Count_Batch(
    std::span<const std::uint64_t> postIds) {
  return map_of(query_by_ids(db(), kCountLikesOfPosts, {}, postIds), [](Row& row) {
    return std::pair{row.uint64(0), row.int64(1)};
  });
}

std::expected<bool, DbError> PostLike_Exists(std::int32_t userId, std::uint64_t postId) {
  return map_value(db().first(kCountLikesOfPair, {integer(userId), unsigned_integer(postId)}),
                   [](const std::optional<Row>& row) { return count_of(row) != 0; });
}

std::expected<std::map<std::uint64_t, bool>, DbError> PostLike_Exists_Batch(
    std::int32_t userId, std::span<const std::uint64_t> postIds) {
  return map_of(query_by_ids(db(), kSelectLikedPostsOfUser, {integer(userId)}, postIds),
                [](Row& row) {
                  return std::pair{row.uint64(0), true};
                });
}

}  // namespace vantro::dao
