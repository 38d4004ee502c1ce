/*
 * Saves, reads and removes a user's draft, with one SQL statement per call on the handle from
 * db(). A save stamps both times, lists the parameters in the order of the placeholders and lets
 * the duplicate-key clause turn the insert into an update. A read hands its row to draft_from_row.
 */
#include "dao/draft.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "dao/columns.hpp"
#include "dao/records.hpp"
#include "dao/service.hpp"

namespace vantro::dao {

namespace {

// {} takes the placeholder of the role ids (json_value_sql), never a value. The update list
// leaves both times alone: they stay those of the first save.
constexpr std::string_view kUpsertDraft =
    "INSERT INTO `drafts` (`user_id`, `created_at`, `updated_at`, `title`, `content`, "
    "`role_ids`) VALUES (?, ?, ?, ?, ?, {}) ON DUPLICATE KEY UPDATE "
    "`title`=VALUES(`title`),`content`=VALUES(`content`),`role_ids`=VALUES(`role_ids`)";

constexpr std::string_view kSelectDraftOfUser =
    "SELECT `user_id`, `created_at`, `updated_at`, `title`, `content`, `role_ids` "
    "FROM `drafts` WHERE user_id = ? ORDER BY `drafts`.`user_id` LIMIT 1";

constexpr std::string_view kDeleteDraftOfUser = "DELETE FROM `drafts` WHERE `drafts`.`user_id` = ?";

// The indexes are positions in the column list of kSelectDraftOfUser, so a column added or moved
// there must be matched here.
Draft draft_from_row(Row& row) {
  return Draft{.UserId = row.int32(0),
               .CreatedAt = row.time(1),
               .UpdatedAt = row.time(2),
               .Title = row.take_text(3),
               .Content = row.take_text(4),
               .RoleIds = row.take_json(5)};
}

}  // namespace

std::expected<void, DbError> Draft_Save(Draft& data) {
  const Time now = now_func();
  stamp_created(data.CreatedAt, now);
  stamp_updated(data.UpdatedAt, now);
  const JsonValueSql role_ids = json_value_sql(db(), data.RoleIds);
  // Text parameters are views, so data and role_ids must outlive the exec call.
  std::vector<Param> params{integer(data.UserId), time(data.CreatedAt), time(data.UpdatedAt),
                            text(data.Title), text(data.Content)};
  // Comes last because the role ids fill the sixth placeholder. Without a param the placeholder
  // text stands on its own, and an extra parameter would have no ? to bind to.
  if (role_ids.param) params.push_back(*role_ids.param);
  return map_value(db().exec(fmt::format(fmt::runtime(kUpsertDraft), role_ids.placeholder), params,
                             std::source_location::current()),
                   ignore_value);
}

std::expected<std::optional<Draft>, DbError> Draft_Query(std::int32_t userId) {
  return first_record(db().first(kSelectDraftOfUser, {integer(userId)}), draft_from_row);
}

std::expected<void, DbError> Draft_Delete(std::int32_t userId) {
  return map_value(db().exec(kDeleteDraftOfUser, {integer(userId)}), ignore_value);
}

}  // namespace vantro::dao
