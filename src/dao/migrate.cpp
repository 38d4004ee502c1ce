#include "dao/migrate.hpp"

#include <algorithm>
#include <string_view>

#include "dao/named_lock.hpp"
#include "dao/records.hpp"
#include "dao/result.hpp"
#include "dao/schema.hpp"
#include "dao/schema_ddl.hpp"
#include "dao/schema_diff.hpp"

namespace vantro::dao {

namespace {

// Processes that start together on one database migrate one after the other, and the later
// ones find the tables made. One lock per database (lock names hold at most 64 characters).
constexpr std::string_view kMigrationLockPrefix = "vantro.migrate:";
// Longer than any migration of these tables takes.
constexpr int kMigrationLockWaitSeconds = 120;

constexpr std::string_view kReadColumns =
    "SELECT COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, COLUMN_COMMENT, COLUMN_KEY, EXTRA "
    "FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? "
    "ORDER BY ORDINAL_POSITION";

constexpr std::string_view kReadIndexes =
    "SELECT INDEX_NAME, COLUMN_NAME, NON_UNIQUE "
    "FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? "
    "ORDER BY INDEX_NAME, SEQ_IN_INDEX";

// MariaDB only: MySQL has no TABLE_NAME here, and reports JSON columns as json anyway.
constexpr std::string_view kReadCheckClauses =
    "SELECT CHECK_CLAUSE FROM information_schema.CHECK_CONSTRAINTS "
    "WHERE CONSTRAINT_SCHEMA = DATABASE() AND TABLE_NAME = ?";

// Columns in the order of kReadColumns.
ExistingColumn column_from_row(const Row& row) {
  return ExistingColumn{
      .name = row.text(0),
      .type = row.text(1),
      .nullable = row.text_view(2) == "YES",
      .comment = row.text(3),
      .primary_key = row.text_view(4) == "PRI",
      .auto_increment = row.text_view(5).find("auto_increment") != std::string_view::npos,
  };
}

std::vector<ExistingIndex> indexes_of(const QueryResult& result) {
  std::vector<ExistingIndex> indexes;
  for (const Row& row : result.rows) {
    if (indexes.empty() || indexes.back().name != row.text_view(0)) {
      indexes.push_back(ExistingIndex{.name = row.text(0), .unique = row.int64(2) == 0});
    }
    indexes.back().columns.push_back(row.text(1));
  }
  return indexes;
}

bool has_json_column(const TableDef& table) {
  return std::any_of(table.columns.begin(), table.columns.end(),
                     [](const ColumnDef& c) { return canonical_type(c.type) == "json"; });
}

void mark_json_checked(std::vector<ExistingColumn>& columns, const QueryResult& checks) {
  for (ExistingColumn& column : columns) {
    const std::string clause = "json_valid(" + quote_identifier(column.name) + ")";
    column.json_checked = std::any_of(checks.rows.begin(), checks.rows.end(),
                                      [&](const Row& row) { return row.text_view(0) == clause; });
  }
}

// On MariaDB, which of the table's JSON columns carry the JSON check.
std::expected<ExistingTable, DbError> read_json_checks(Database& db, const TableDef& table,
                                                       ExistingTable found) {
  if (!db.is_mariadb() || !has_json_column(table)) return found;
  return map_value(db.query(kReadCheckClauses, {text(table.name)}), [&](const QueryResult& checks) {
    mark_json_checked(found.columns, checks);
    return std::move(found);
  });
}

// The indexes of an existing table, and then its JSON checks.
std::expected<ExistingTable, DbError> read_indexes(Database& db, const TableDef& table,
                                                   ExistingTable found) {
  if (found.columns.empty()) return found;
  return and_then(db.query(kReadIndexes, {text(table.name)}), [&](const QueryResult& indexes) {
    found.indexes = indexes_of(indexes);
    return read_json_checks(db, table, std::move(found));
  });
}

// The table as the server describes it; no columns means there is no such table.
std::expected<ExistingTable, DbError> read_table(Database& db, const TableDef& table) {
  auto columns = records_of(db.query(kReadColumns, {text(table.name)}), column_from_row);
  return and_then(std::move(columns), [&](std::vector<ExistingColumn>&& read) {
    return read_indexes(db, table, ExistingTable{.columns = std::move(read)});
  });
}

std::expected<void, DbError> run_all(Database& db, const std::vector<std::string>& statements) {
  std::expected<ExecResult, DbError> done;
  for (const std::string& sql : statements) {
    done = db.exec(sql);
    if (!done) break;
  }
  return map_value(std::move(done), ignore_value);
}

std::expected<void, DbError> migrate(Database& db, const TableDef& table) {
  return and_then(read_table(db, table), [&](const ExistingTable& found) {
    if (found.columns.empty()) return run_all(db, {create_table_sql(table)});
    return run_all(db, alterations(table, found));
  });
}

std::expected<void, DbError> migrate_all_tables(Database& db) {
  for (const TableDef& table : migrated_tables()) {
    if (auto done = migrate(db, table); !done) return done;
  }
  return {};
}

}  // namespace

std::expected<void, DbError> auto_migrate_all(Database& db) {
  const std::string lock = std::string(kMigrationLockPrefix) + db.database_name().substr(0, 49);
  return with_named_lock<std::expected<void, DbError>>(
      db, lock, kMigrationLockWaitSeconds,
      [&db](HeldConnection&) { return migrate_all_tables(db); });
}

}  // namespace vantro::dao
