/*
 * Stores, reads and soft-deletes rows of `files` through the shared db() handle, with every value
 * bound as a parameter. File_Insert stamps the record and copies the generated id back into it.
 * File_Query and File_Exists look only at rows whose deleted_at is NULL, so a row that File_Delete
 * has marked disappears from both while staying in the table.
 */
#include "dao/file.hpp"

#include <utility>

#include "dao/columns.hpp"
#include "dao/records.hpp"
#include "dao/service.hpp"

namespace vantro::dao {

namespace {

constexpr std::string_view kInsertFile =
    "INSERT INTO `files` (`created_at`, `updated_at`, `deleted_at`, `uuid`, `user_id`, "
    "`file_name`, `file_size`, `file_type`, `file_content`) VALUES (?, ?, NULL, ?, ?, ?, ?, ?, ?)";

// file_from_row reads this list by position, so a column added or moved here must change there
// too.
constexpr std::string_view kSelectLiveFileByUuid =
    "SELECT `id`, `created_at`, `updated_at`, `deleted_at`, `uuid`, `user_id`, `file_name`, "
    "`file_size`, `file_type`, `file_content` FROM `files` WHERE uuid = ? "
    "AND `files`.`deleted_at` IS NULL ORDER BY `files`.`id` LIMIT 1";

constexpr std::string_view kSelectLiveFileIdByUuid =
    "SELECT `id` FROM `files` WHERE uuid = ? AND `files`.`deleted_at` IS NULL LIMIT 1";

// The owner's condition of a soft deletion (see soft_delete_sql).
constexpr std::string_view kOwnFile = "uuid = ? AND user_id = ?";

// Columns in the order of kSelectLiveFileByUuid; the content is moved out of the row.
File file_from_row(Row& row) {
  return File{.ID = row.uint64(0),
              .CreatedAt = row.time(1),
              .UpdatedAt = row.time(2),
              .DeletedAt = row.optional_time(3),
              .UUID = row.text(4),
              .UserId = row.int32(5),
              .FileName = row.text(6),
              .FileSize = static_cast<std::uint32_t>(row.uint64(7)),
              .FileType = row.text(8),
              .FileContent = row.take_bytes(9)};
}

}  // namespace

std::expected<void, DbError> File_Insert(File& data) {
  // One clock reading serves both stamps, so they cannot differ by the time between two calls.
  const Time now = now_func();
  stamp_created(data.CreatedAt, now);
  stamp_updated(data.UpdatedAt, now);
  // Eight parameters fill nine columns: deleted_at is a literal NULL in the statement, so a
  // DeletedAt set by the caller is not stored.
  auto inserted = db().exec(
      kInsertFile, {time(data.CreatedAt), time(data.UpdatedAt), text(data.UUID),
                    integer(data.UserId), text(data.FileName), unsigned_integer(data.FileSize),
                    text(data.FileType), blob(data.FileContent)});
  return map_value(std::move(inserted), [&](const ExecResult& done) { data.ID = done.insert_id; });
}

std::expected<std::optional<File>, DbError> File_Query(std::string_view uuid) {
  return first_record(db().first(kSelectLiveFileByUuid, {text(uuid)}), file_from_row);
}

std::expected<bool, DbError> File_Exists(std::string_view uuid) {
  return map_value(db().first(kSelectLiveFileIdByUuid, {text(uuid)}),
                   [](const std::optional<Row>& row) { return row.has_value(); });
}

std::expected<void, DbError> File_Delete(std::string_view uuid, std::int32_t userId) {
  // Built once, on the first call; the text depends only on constants, so later calls can share
  // it.
  static const std::string kSoftDeleteOwnFile = soft_delete_sql("files", kOwnFile);
  // The deletion time is bound first, ahead of the two values of kOwnFile.
  return map_value(db().exec(kSoftDeleteOwnFile, {time(now_func()), text(uuid), integer(userId)}),
                   ignore_value);
}

}  // namespace vantro::dao
