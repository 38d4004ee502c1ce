/*
 * Compares a table's definition with a snapshot of the table as it exists and collects the
 * statements that close the gap, without touching a database. Three passes, for columns, unique
 * keys and plain indexes, append to one list. All of them read the same unchanged snapshot, so a
 * later statement may rely on an earlier one having been run.
 */
#include "dao/schema_diff.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "dao/schema_ddl.hpp"

namespace vantro::dao {

namespace {

// For these types the number in parentheses is only a display width. varchar is absent because its
// number is a real limit: varchar(255) and varchar(1024) must compare as different.
constexpr std::array<std::string_view, 5> kIntegerTypes{"tinyint", "smallint", "mediumint", "int",
                                                        "bigint"};
constexpr std::array<std::string_view, 3> kFractionalTimeTypes{"datetime", "timestamp", "time"};

bool is_one_of(std::string_view word, std::span<const std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

std::string lower(std::string_view text) {
  std::string out(text);
  // std::tolower is undefined for negative values other than EOF, which a plain char can hold,
  // hence the unsigned char parameter.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Whether the parenthesised argument after `base` carries no meaning for comparison.
bool argument_is_noise(std::string_view base, std::string_view argument) {
  return is_one_of(base, kIntegerTypes) ||
         (is_one_of(base, kFractionalTimeTypes) && argument == "0");
}

const ExistingColumn* find_column(const ExistingTable& table, std::string_view name) {
  auto it = std::find_if(table.columns.begin(), table.columns.end(),
                         [&](const ExistingColumn& c) { return c.name == name; });
  return it == table.columns.end() ? nullptr : &*it;
}

// The indexed columns are not compared, so an index whose columns change in the schema needs a new
// name to be created on existing tables.
bool has_index(const ExistingTable& table, std::string_view name) {
  return std::any_of(table.indexes.begin(), table.indexes.end(),
                     [&](const ExistingIndex& i) { return i.name == name; });
}

// Unique indexes on exactly `column` other than the primary key and the key named `keep`.
std::vector<std::string_view> other_unique_indexes(const ExistingTable& table,
                                                   std::string_view column, std::string_view keep) {
  // The names are views into `table` and must not outlive it. A unique index over several columns
  // is left out, as it enforces a different rule.
  std::vector<std::string_view> names;
  for (const ExistingIndex& index : table.indexes) {
    if (index.unique && index.name != "PRIMARY" && index.name != keep &&
        index.columns.size() == 1 && index.columns.front() == column) {
      names.push_back(index.name);
    }
  }
  return names;
}

void append_column_changes(const TableDef& table, const ExistingTable& found,
                           std::vector<std::string>& out) {
  for (const ColumnDef& column : table.columns) {
    // A differing column is left as it is when either side calls it a primary key; only a missing
    // one is added whatever its role.
    const ExistingColumn* existing = find_column(found, column.name);
    if (existing == nullptr) {
      out.push_back(add_column_sql(table.name, column));
    } else if (!column.primary_key && !existing->primary_key &&
               !column_matches(column, *existing)) {
      out.push_back(modify_column_sql(table.name, column));
    }
  }
}

void append_unique_key_changes(const TableDef& table, const ExistingTable& found,
                               std::vector<std::string>& out) {
  for (const ColumnDef& column : table.columns) {
    // A column without a unique key in the schema is skipped, so a unique index found on it stays.
    if (column.unique.empty()) continue;
    // The new key comes first, so the column is never left without one if adding it fails.
    if (!has_index(found, column.unique)) out.push_back(add_unique_key_sql(table.name, column));
    for (std::string_view other : other_unique_indexes(found, column.name, column.unique)) {
      out.push_back(drop_index_sql(table.name, other));
    }
  }
}

void append_index_changes(const TableDef& table, const ExistingTable& found,
                          std::vector<std::string>& out) {
  for (const ColumnDef& column : table.columns) {
    if (!column.index.empty() && !has_index(found, column.index)) {
      out.push_back(create_index_sql(table.name, column));
    }
  }
  for (const IndexDef& index : table.indexes) {
    if (!has_index(found, index.name)) out.push_back(create_index_sql(table.name, index));
  }
}

}  // namespace

std::string canonical_type(std::string_view type) {
  std::string out = lower(type);
  const auto open = out.find('(');
  const auto close = out.find(')', open);
  if (open == std::string::npos || close == std::string::npos) return out;
  const std::string_view base = std::string_view(out).substr(0, open);
  const std::string_view argument = std::string_view(out).substr(open + 1, close - open - 1);
  // "bigint(20) unsigned" has base "bigint" and argument "20"; erasing 4 characters from position
  // 6 leaves "bigint unsigned". Both views point into `out`, so they must not be used after the
  // erase.
  if (argument_is_noise(base, argument)) out.erase(open, close - open + 1);
  return out;
}

std::string canonical_type(const ExistingColumn& column) {
  std::string type = canonical_type(column.type);
  return column.json_checked && type == "longtext" ? "json" : type;
}

bool column_matches(const ColumnDef& wanted, const ExistingColumn& found) {
  return canonical_type(wanted.type) == canonical_type(found) &&
         wanted.nullable() == found.nullable && wanted.auto_increment == found.auto_increment &&
         wanted.comment == found.comment;
}

// Columns come first because keys and indexes name them. If bluetooths lacks user_id, `found`
// lacks its index too, so the list holds ADD COLUMN and later CREATE INDEX idx_bluetooths_user_id.
std::vector<std::string> alterations(const TableDef& table, const ExistingTable& found) {
  std::vector<std::string> out;
  append_column_changes(table, found, out);
  append_unique_key_changes(table, found, out);
  append_index_changes(table, found, out);
  return out;
}

}  // namespace vantro::dao
