/*
 * Builds the SQL fragments for JSON values and soft deletion.
 */
#include "dao/columns.hpp"

#include <fmt/format.h>

namespace vantro::dao {

JsonValueSql json_value_sql(const Database& db, std::string_view raw) {
  if (raw.empty()) return {"NULL", std::nullopt};
  return {db.is_mariadb() ? "?" : "CAST(? AS JSON)", json_param(raw)};
}

std::string live_rows(std::string_view table) {
  return fmt::format("`{}`.`deleted_at` IS NULL", table);
}

std::string soft_delete_sql(std::string_view table, std::string_view condition) {
  // The parentheses matter because AND binds tighter than OR: without them, "a OR b" would also
  // reach deleted rows matching a.
  return fmt::format("UPDATE `{0}` SET `deleted_at` = ? WHERE ({1}) AND {2}", table, condition,
                     live_rows(table));
}

}  // namespace vantro::dao
