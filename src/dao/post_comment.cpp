/*
 * Adds, lists and removes rows of `post_comments` through the shared db() handle. Unlike posts,
 * comments have no deleted_at here: PostComment_Delete removes the row itself, so the list read
 * needs no filter for live rows.
 */
#include "dao/post_comment.hpp"

#include <utility>

#include "dao/columns.hpp"
#include "dao/records.hpp"
#include "dao/service.hpp"

namespace vantro::dao {

namespace {

constexpr std::string_view kInsertComment =
    "INSERT INTO `post_comments` (`created_at`, `user_id`, `post_id`, `content`) "
    "VALUES (?, ?, ?, ?)";

constexpr std::string_view kSelectCommentsOfPost =
    "SELECT `id`, `created_at`, `user_id`, `post_id`, `content` FROM `post_comments` "
    "WHERE post_id = ?";

// Ownership is part of the condition, so check and deletion are one statement. For comment 7
// written by user 3, a call with userId 5 matches no row.
constexpr std::string_view kDeleteOwnComment =
    "DELETE FROM `post_comments` WHERE id = ? AND user_id = ?";

// Positions follow kSelectCommentsOfPost; the two must change together.
PostComment comment_from_row(Row& row) {
  return PostComment{.ID = row.uint64(0),
                     .CreatedAt = row.time(1),
                     .UserId = row.int32(2),
                     .PostId = row.uint64(3),
                     .Content = row.take_text(4)};
}

}  // namespace

std::expected<void, DbError> PostComment_Insert(PostComment& data) {
  stamp_created(data.CreatedAt, now_func());
  auto inserted = db().exec(kInsertComment, {time(data.CreatedAt), integer(data.UserId),
                                             unsigned_integer(data.PostId), text(data.Content)});
  // Runs with the insert's result, so a failed insert leaves data.ID as it was.
  return map_value(std::move(inserted), [&](const ExecResult& done) { data.ID = done.insert_id; });
}

std::expected<std::vector<PostComment>, DbError> PostComment_QueryListByPostId(
    std::uint64_t postId) {
  return records_of(db().query(kSelectCommentsOfPost, {unsigned_integer(postId)}),
                    comment_from_row);
}

std::expected<void, DbError> PostComment_Delete(std::uint64_t commentId, std::int32_t userId) {
  return map_value(db().exec(kDeleteOwnComment, {unsigned_integer(commentId), integer(userId)}),
                   ignore_value);
}

}  // namespace vantro::dao
