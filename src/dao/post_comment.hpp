// Comments under posts (table `post_comments`, migrated by the service).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "common/time.hpp"
#include "dao/db_error.hpp"

namespace vantro::dao {

struct PostComment {
  std::uint64_t ID = 0;
  Time CreatedAt = kZeroTime;
  std::int32_t UserId = 0;  // the commenter
  std::uint64_t PostId = 0;
  std::string Content;
};

// Inserts `data` as a new comment: a zero CreatedAt is stamped with now_func(), and the stamp
// and the new ID are written back into `data`. The post id is not looked up.
std::expected<void, DbError> PostComment_Insert(PostComment& data);

// Every comment of a post, in the order the database delivers them.
std::expected<std::vector<PostComment>, DbError> PostComment_QueryListByPostId(
    std::uint64_t postId);

// Deletes the comment `commentId` only when `userId` wrote it; a comment that does not exist
// or that another user wrote is left as it is, and neither is an error.
std::expected<void, DbError> PostComment_Delete(std::uint64_t commentId, std::int32_t userId);

}  // namespace vantro::dao
