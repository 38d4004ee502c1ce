#include "dao/post.hpp"

#include <fmt/format.h>

#include <utility>

#include "dao/columns.hpp"
#include "dao/records.hpp"
#include "dao/service.hpp"

namespace vantro::dao {

namespace {

// {} takes the placeholder of the role ids (json_value_sql), never a value.
constexpr std::string_view kInsertPost =
    "INSERT INTO `posts` (`created_at`, `updated_at`, `deleted_at`, `user_id`, `title`, "
    "`content`, `role_ids`) VALUES (?, ?, ?, ?, ?, ?, {})";

constexpr std::string_view kSelectLivePostById =
    "SELECT `id`, `created_at`, `updated_at`, `deleted_at`, `user_id`, `title`, `content`, "
    "`role_ids` FROM `posts` WHERE id = ? AND `posts`.`deleted_at` IS NULL "
    "ORDER BY `posts`.`id` LIMIT 1";

// The window read is served by idx_posts_created_at; without it every post ever written is
// read on each list request.
constexpr std::string_view kSelectLivePostsInWindow =
    "SELECT `id`, `created_at`, `updated_at`, `deleted_at`, `user_id`, `title`, `content`, "
    "`role_ids` FROM `posts` WHERE (created_at between ? and ?) "
    "AND `posts`.`deleted_at` IS NULL";

// The role id is bound as an integer, so JSON_ARRAY(?) holds a number and a role id stored
// as a JSON string does not match.
constexpr std::string_view kSelectLivePostsOfRoleInWindow =
    "SELECT `id`, `created_at`, `updated_at`, `deleted_at`, `user_id`, `title`, `content`, "
    "`role_ids` FROM `posts` WHERE (created_at between ? and ?) "
    "AND JSON_CONTAINS (`role_ids`, JSON_ARRAY(?)) AND `posts`.`deleted_at` IS NULL";

// Columns in the order of the post SELECTs above.
Post post_from_row(Row& row) {
  return Post{.ID = row.uint64(0),
              .CreatedAt = row.time(1),
              .UpdatedAt = row.time(2),
              .DeletedAt = row.optional_time(3),
              .UserId = row.int32(4),
              .Title = row.take_text(5),
              .Content = row.take_text(6),
              .RoleIds = row.take_json(7)};
}

}  // namespace

std::expected<std::uint64_t, DbError> Post_Insert(Post& data) {
  const Time now = now_func();
  stamp_created(data.CreatedAt, now);
  stamp_updated(data.UpdatedAt, now);
  const JsonValueSql role_ids = json_value_sql(db(), data.RoleIds);
  std::vector<Param> params{time(data.CreatedAt), time(data.UpdatedAt), nullable(data.DeletedAt),
                            integer(data.UserId), text(data.Title),     text(data.Content)};
  if (role_ids.param) params.push_back(*role_ids.param);
  auto inserted = db().exec(fmt::format(fmt::runtime(kInsertPost), role_ids.placeholder), params,
                            std::source_location::current());
  return map_value(std::move(inserted), [&](const ExecResult& done) {
    data.ID = done.insert_id;
    return data.ID;
  });
}

std::expected<std::optional<Post>, DbError> Post_Query(std::uint64_t postId) {
  return first_record(db().first(kSelectLivePostById, {unsigned_integer(postId)}), post_from_row);
}

std::expected<std::vector<Post>, DbError> Post_Page_Query(Time start_time, Time stop_time,
                                                          std::int32_t role_id) {
  auto rows = role_id == 0
                  ? db().query(kSelectLivePostsInWindow, {time(start_time), time(stop_time)})
                  : db().query(kSelectLivePostsOfRoleInWindow,
                               {time(start_time), time(stop_time), integer(role_id)});
  return records_of(std::move(rows), post_from_row);
}

}  // namespace vantro::dao
