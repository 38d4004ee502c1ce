// Creates the service's tables, or brings existing ones in line without dropping data.
#pragma once

#include <expected>

#include "dao/database.hpp"

namespace vantro::dao {

std::expected<void, DbError> auto_migrate_all(Database& db);

}  // namespace vantro::dao
