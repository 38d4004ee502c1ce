// Column rules shared by the data-access code: raw-JSON values, soft deletion and the
// automatic time columns.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/time.hpp"
#include "dao/database.hpp"
#include "dao/value.hpp"

namespace vantro::dao {

// How a raw-JSON value goes into a statement: its placeholder text and, unless it is NULL,
// its parameter.
struct JsonValueSql {
  std::string_view placeholder;
  std::optional<Param> param;
};

// An empty value is the keyword NULL with no parameter (MariaDB's JSON check refuses an empty
// text). Any other value is bound as text: wrapped in CAST(? AS JSON) on MySQL, whose JSON
// type parses it, and a bare placeholder on MariaDB, whose JSON is a checked longtext.
// `raw` must outlive the statement.
JsonValueSql json_value_sql(const Database& db, std::string_view raw);

// The condition that keeps a soft-deleting table's live rows: "`posts`.`deleted_at` IS NULL".
std::string live_rows(std::string_view table);

// Soft deletion of the live rows that `condition` selects: sets `deleted_at` to its first
// parameter (now_func()) instead of removing them; the condition's parameters follow.
std::string soft_delete_sql(std::string_view table, std::string_view condition);

// The automatic time columns: CreatedAt is stamped on insert when it is the zero time,
// UpdatedAt on every insert and update.
inline void stamp_created(Time& created_at, Time now) {
  if (is_zero(created_at)) created_at = now;
}
inline void stamp_updated(Time& updated_at, Time now) {
  updated_at = now;
}

}  // namespace vantro::dao
