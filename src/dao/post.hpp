// Posts of the board (table `posts`, migrated by the service). Every read is limited to live
// rows: a post whose deleted_at is set is invisible.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "common/time.hpp"
#include "dao/db_error.hpp"

namespace vantro::dao {

struct Post {
  std::uint64_t ID = 0;
  Time CreatedAt = kZeroTime;
  Time UpdatedAt = kZeroTime;
  std::optional<Time> DeletedAt;  // absent while the post is live
  std::int32_t UserId = 0;        // the author
  std::string Title;
  std::string Content;
  // Raw JSON text of the role ids: written empty as NULL, read back from NULL as "null".
  std::string RoleIds;
};

// Inserts `data` as a new post: CreatedAt (when zero) and UpdatedAt are stamped with
// now_func(), and the stamps and the new ID are written back into `data`. Gives the new id.
std::expected<std::uint64_t, DbError> Post_Insert(Post& data);

// The live post with this id, or absent.
std::expected<std::optional<Post>, DbError> Post_Query(std::uint64_t postId);

// The live posts created from start_time to stop_time, both seconds included, in the order
// the database delivers them. A role_id other than 0 keeps only posts whose role ids are a
// JSON array holding that number (a role id stored as a JSON string, or NULL, never matches).
std::expected<std::vector<Post>, DbError> Post_Page_Query(Time start_time, Time stop_time,
                                                          std::int32_t role_id);

}  // namespace vantro::dao
