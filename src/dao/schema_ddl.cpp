/*
 * Builds DDL statements as strings and runs none of them. Names pass through quote_identifier and
 * comments through quote_text, while a column's type is written as it stands. Creating a table,
 * adding a column and modifying one share column_definition, so a column comes out the same by
 * each route.
 */
#include "dao/schema_ddl.hpp"

#include <fmt/format.h>

#include <vector>

namespace vantro::dao {

namespace {

// Wraps the text in `quote` and doubles each one inside, so that the server reads it as a
// character and not as the end: a`b becomes `a``b`.
std::string doubled(std::string_view text, char quote) {
  std::string out;
  out.reserve(text.size() + 2);
  out += quote;
  for (char c : text) {
    if (c == quote) out += quote;
    out += c;
  }
  out += quote;
  return out;
}

// "`a`, `b`": the index's columns in key order.
std::string quoted_columns(const IndexDef& index) {
  std::vector<std::string> names;
  for (std::string_view column : index.columns) names.push_back(quote_identifier(column));
  return fmt::format("{}", fmt::join(names, ", "));
}

}  // namespace

std::string quote_identifier(std::string_view name) {
  return doubled(name, '`');
}

std::string quote_text(std::string_view text) {
  return doubled(text, '\'');
}

// MODIFY COLUMN replaces the whole definition, so an attribute left out here is taken off an
// existing column. A comment missing from the schema is thus removed from the table too.
std::string column_definition(const ColumnDef& column) {
  std::string out = fmt::format("{} {}", quote_identifier(column.name), column.type);
  if (column.not_null) out += " NOT NULL";
  if (column.auto_increment) out += " AUTO_INCREMENT";
  if (!column.comment.empty()) out += " COMMENT " + quote_text(column.comment);
  return out;
}

std::string create_table_sql(const TableDef& table) {
  std::vector<std::string> parts;
  for (const ColumnDef& column : table.columns) parts.push_back(column_definition(column));
  for (const ColumnDef& column : table.columns) {
    // Each key column writes a clause of its own, so a table may mark only one column as
    // primary_key; the server refuses a second PRIMARY KEY.
    if (column.primary_key)
      parts.push_back(fmt::format("PRIMARY KEY ({})", quote_identifier(column.name)));
  }
  for (const ColumnDef& column : table.columns) {
    if (!column.index.empty()) {
      parts.push_back(fmt::format("INDEX {} ({})", quote_identifier(column.index),
                                  quote_identifier(column.name)));
    }
  }
  for (const IndexDef& index : table.indexes) {
    parts.push_back(
        fmt::format("INDEX {} ({})", quote_identifier(index.name), quoted_columns(index)));
  }
  for (const ColumnDef& column : table.columns) {
    if (!column.unique.empty()) {
      parts.push_back(fmt::format("CONSTRAINT {} UNIQUE ({})", quote_identifier(column.unique),
                                  quote_identifier(column.name)));
    }
  }
  return fmt::format("CREATE TABLE {} ({})", quote_identifier(table.name), fmt::join(parts, ", "));
}

// Only the column itself is added; its index or unique key takes a separate statement. With no
// DEFAULT written, a NOT NULL number or string column gives the rows already there 0 or the empty
// string.
std::string add_column_sql(std::string_view table, const ColumnDef& column) {
  // An AUTO_INCREMENT column must be a key from the moment it exists.
  return fmt::format("ALTER TABLE {} ADD COLUMN {}{}", quote_identifier(table),
                     column_definition(column), column.primary_key ? " PRIMARY KEY" : "");
}

std::string modify_column_sql(std::string_view table, const ColumnDef& column) {
  return fmt::format("ALTER TABLE {} MODIFY COLUMN {}", quote_identifier(table),
                     column_definition(column));
}

// Fails if two rows already share a value; several NULLs are allowed.
std::string add_unique_key_sql(std::string_view table, const ColumnDef& column) {
  return fmt::format("ALTER TABLE {} ADD CONSTRAINT {} UNIQUE ({})", quote_identifier(table),
                     quote_identifier(column.unique), quote_identifier(column.name));
}

std::string create_index_sql(std::string_view table, const ColumnDef& column) {
  return fmt::format("CREATE INDEX {} ON {} ({})", quote_identifier(column.index),
                     quote_identifier(table), quote_identifier(column.name));
}

std::string create_index_sql(std::string_view table, const IndexDef& index) {
  return fmt::format("CREATE INDEX {} ON {} ({})", quote_identifier(index.name),
                     quote_identifier(table), quoted_columns(index));
}

// Serves for unique keys as well, since the server keeps a unique constraint as an index of the
// same name.
std::string drop_index_sql(std::string_view table, std::string_view index) {
  return fmt::format("ALTER TABLE {} DROP INDEX {}", quote_identifier(table),
                     quote_identifier(index));
}

}  // namespace vantro::dao
