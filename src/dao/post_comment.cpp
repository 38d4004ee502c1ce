#include "dao/post_comment.hpp"

#include <utility>

#include "dao/columns.hpp"
#include "dao/service.hpp"

namespace vantro::dao {

namespace {

constexpr std::string_view kInsertComment =
    "INSERT INTO `post_comments` (`created_at`, `user_id`, `post_id`, `content`) "
    "VALUES (?, ?, ?, ?)";

constexpr std::string_view kSelectCommentsOfPost =
    "SELECT `id`, `created_at`, `user_id`, `post_id`, `content` FROM `post_comments` "
    "WHERE post_id = ?";

constexpr std::string_view kDeleteOwnComment =
    "DELETE FROM `post_comments` WHERE id = ? AND user_id = ?";

Database& db() {
  return *s().db;
}

PostComment comment_from_row(const Row& row) {
  return PostComment{.ID = row.uint64(0),
                     .CreatedAt = row.time(1),
                     .UserId = row.int32(2),
                     .PostId = row.uint64(3),
                     .Content = row.text(4)};
}

}  // namespace

std::expected<void, DbError> PostComment_Insert(PostComment& data) {
  stamp_created(data.CreatedAt, now_func());
  auto inserted = db().exec(kInsertComment, {time(data.CreatedAt), integer(data.UserId),
                                             unsigned_integer(data.PostId), text(data.Content)});
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  data.ID = inserted->insert_id;
  return {};
}

std::expected<std::vector<PostComment>, DbError> PostComment_QueryListByPostId(
    std::uint64_t postId) {
  auto rows = db().query(kSelectCommentsOfPost, {unsigned_integer(postId)});
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<PostComment> comments;
  comments.reserve(rows->rows.size());
  for (const Row& row : rows->rows) comments.push_back(comment_from_row(row));
  return comments;
}

std::expected<void, DbError> PostComment_Delete(std::uint64_t commentId, std::int32_t userId) {
  auto deleted = db().exec(kDeleteOwnComment, {unsigned_integer(commentId), integer(userId)});
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  return {};
}

}  // namespace vantro::dao
