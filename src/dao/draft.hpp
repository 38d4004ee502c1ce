// The one unpublished post each user may keep (table `drafts`, migrated by the service;
// its key is the user id).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "common/time.hpp"
#include "dao/db_error.hpp"

namespace vantro::dao {

struct Draft {
  std::int32_t UserId = 0;
  Time CreatedAt = kZeroTime;
  Time UpdatedAt = kZeroTime;
  std::string Title;
  std::string Content;
  // Raw JSON text of the role ids: written empty as NULL, read back from NULL as "null".
  std::string RoleIds;
};

// Creates the user's draft, or replaces title, content and role ids of the existing one; a
// replaced draft keeps the created_at and updated_at of its first save. One statement, so
// overlapping saves leave the values of the last one to run.
std::expected<void, DbError> Draft_Save(Draft& data);

// The user's draft, or absent.
std::expected<std::optional<Draft>, DbError> Draft_Query(std::int32_t userId);

// Removes the user's draft; none is no error.
std::expected<void, DbError> Draft_Delete(std::int32_t userId);

}  // namespace vantro::dao
