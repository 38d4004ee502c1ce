#include "dao/post_like.hpp"

#include <fmt/format.h>

#include <source_location>
#include <string>
#include <utility>

#include "dao/columns.hpp"
#include "dao/in_list.hpp"
#include "dao/named_lock.hpp"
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

Database& db() {
  return *s().db;
}

// "vantro.post_like:<user>:<post>": at most 49 characters, within the server's 64. Every
// process derives the same name from the pair.
std::string like_lock_name(const PostLike& like) {
  return fmt::format("vantro.post_like:{}:{}", like.UserId, like.PostId);
}

// The look-up and the insert, run while the pair's lock is held.
std::expected<void, DbError> like_locked(Session& session, PostLike& data) {
  auto found =
      session.query(kSelectLikeOfPair, {integer(data.UserId), unsigned_integer(data.PostId)});
  if (!found) return std::unexpected(std::move(found.error()));
  if (!found->rows.empty()) {
    const Row& row = found->rows.front();
    data = PostLike{.PostId = row.uint64(0), .UserId = row.int32(1), .CreatedAt = row.time(2)};
    return {};
  }
  stamp_created(data.CreatedAt, now_func());
  auto inserted = session.exec(
      kInsertLike, {unsigned_integer(data.PostId), integer(data.UserId), time(data.CreatedAt)});
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  return {};
}

std::expected<std::int64_t, DbError> first_count(std::expected<std::optional<Row>, DbError> row) {
  if (!row) return std::unexpected(std::move(row.error()));
  return *row ? (*row)->int64(0) : 0;
}

// Runs a read over a list of post ids: `sql` with the id placeholders filled in, `leading`
// bound before the ids.
std::expected<QueryResult, DbError> query_post_ids(std::string_view sql, std::vector<Param> leading,
                                                   std::span<const std::uint64_t> postIds,
                                                   std::source_location where) {
  std::vector<Param> params = std::move(leading);
  for (Param& id : in_list_params(postIds)) params.push_back(std::move(id));
  return db().query(fmt::format(fmt::runtime(sql), in_list_placeholders(postIds.size())), params,
                    where);
}

}  // namespace

std::expected<void, DbError> PostLike_Like(PostLike& data) {
  return PostLike_Like(db(), data);
}

std::expected<void, DbError> PostLike_Like(Database& database, PostLike& data) {
  return with_named_lock<std::expected<void, DbError>>(
      database, like_lock_name(data), kPostLikeLockWaitSeconds,
      [&](Session& session) { return like_locked(session, data); });
}

std::expected<void, DbError> PostLike_UnLike(std::int32_t userId, std::uint64_t postId) {
  auto deleted = db().exec(kDeleteLikesOfPair, {integer(userId), unsigned_integer(postId)});
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  return {};
}

std::expected<std::int64_t, DbError> PostLike_Count(std::uint64_t postId) {
  return first_count(db().first(kCountLikesOfPost, {unsigned_integer(postId)}));
}

std::expected<std::map<std::uint64_t, std::int64_t>, DbError> PostLike_Count_Batch(
    std::span<const std::uint64_t> postIds) {
  auto rows = query_post_ids(kCountLikesOfPosts, {}, postIds, std::source_location::current());
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::map<std::uint64_t, std::int64_t> counts;
  for (const Row& row : rows->rows) counts.insert_or_assign(row.uint64(0), row.int64(1));
  return counts;
}

std::expected<bool, DbError> PostLike_Exists(std::int32_t userId, std::uint64_t postId) {
  auto count =
      first_count(db().first(kCountLikesOfPair, {integer(userId), unsigned_integer(postId)}));
  if (!count) return std::unexpected(std::move(count.error()));
  return *count != 0;
}

std::expected<std::map<std::uint64_t, bool>, DbError> PostLike_Exists_Batch(
    std::int32_t userId, std::span<const std::uint64_t> postIds) {
  auto rows = query_post_ids(kSelectLikedPostsOfUser, {integer(userId)}, postIds,
                             std::source_location::current());
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::map<std::uint64_t, bool> liked;
  for (const Row& row : rows->rows) liked.insert_or_assign(row.uint64(0), true);
  return liked;
}

}  // namespace vantro::dao
