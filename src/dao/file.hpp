// Stored files (table `files`, migrated by the service): uploads kept in the database and
// served by their file id. Every read is limited to live rows: a deleted file is not found.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/time.hpp"
#include "dao/db_error.hpp"

namespace vantro::dao {

// The largest content the column holds (MEDIUMBLOB: 2^24 - 1 bytes).
inline constexpr std::uint64_t kMaxFileContentBytes = 16777215;

struct File {
  std::uint64_t ID = 0;
  Time CreatedAt = kZeroTime;
  Time UpdatedAt = kZeroTime;
  std::optional<Time> DeletedAt = std::nullopt;  // absent while the file is live
  std::string UUID;                              // the file id: 32 lower-case hexadecimal digits
  std::int32_t UserId = 0;                       // the uploader
  std::string FileName;
  std::uint32_t FileSize = 0;
  std::string FileType;  // the media type served back as Content-Type
  std::string FileContent;
};

// Inserts `data` as a new live file stamped with now_func(); the stamps and the new ID are
// written back into `data`. The content is sent to the server from `data` as it lies (as long
// data), not copied first. A second file with the same UUID fails on the unique key.
std::expected<void, DbError> File_Insert(File& data);

// The live file with this id, content included, or absent.
std::expected<std::optional<File>, DbError> File_Query(std::string_view uuid);

// Whether a live file has this id: one indexed row read, no content.
std::expected<bool, DbError> File_Exists(std::string_view uuid);

// Soft-deletes the caller's own live file: deleted_at becomes now, updated_at keeps its value.
// An unknown id, a file already deleted or another user's file changes nothing and is no
// error.
std::expected<void, DbError> File_Delete(std::string_view uuid, std::int32_t userId);

}  // namespace vantro::dao
