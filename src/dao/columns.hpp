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

// The one rule for a raw-JSON value: empty text is SQL NULL (MariaDB's JSON check refuses an
// empty text), any other text is bound as it is. Statements whose text holds a plain "?" for
// the value bind this parameter. `raw` must outlive the statement.
inline Param json_param(std::string_view raw) {
  return raw.empty() ? Param{nullptr} : text(raw);
}

// How a raw-JSON value goes into a statement whose text spells the value's placeholder: its
// placeholder text and, unless it is NULL, its parameter (json_param).
struct JsonValueSql {
  std::string_view placeholder;
  std::optional<Param> param;
};

// The rule of json_param, with the NULL written into the statement as the keyword (no
// parameter), and the text wrapped in CAST(? AS JSON) on MySQL, whose JSON type parses it, or
// a bare placeholder on MariaDB, whose JSON is a checked longtext.
JsonValueSql json_value_sql(const Database& db, std::string_view raw);

// The condition that keeps a soft-deleting table's live rows: "`posts`.`deleted_at` IS NULL".
std::string live_rows(std::string_view table);

// Soft deletion of the live rows that `condition` selects: sets `deleted_at` to its first
// parameter (now_func()) instead of removing them; the condition's parameters follow.
std::string soft_delete_sql(std::string_view table, std::string_view condition);

// The automatic time columns: on insert a zero CreatedAt is stamped and a given one kept;
// UpdatedAt is stamped on every insert and update (stamp_updated), except on an insert into
// `user`, which keeps a given UpdatedAt as it keeps a given CreatedAt (stamp_updated_if_zero).
inline void stamp_created(Time& created_at, Time now) {
  if (is_zero(created_at)) created_at = now;
}
inline void stamp_updated(Time& updated_at, Time now) {
  updated_at = now;
}
inline void stamp_updated_if_zero(Time& updated_at, Time now) {
  if (is_zero(updated_at)) updated_at = now;
}

}  // namespace vantro::dao
