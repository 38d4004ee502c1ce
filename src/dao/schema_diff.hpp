// What an existing table lacks or holds differently from its definition, as the DDL
// statements that bring it in line without dropping a column or a row.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dao/schema.hpp"

namespace vantro::dao {

// A column as information_schema.COLUMNS reports it.
struct ExistingColumn {
  std::string name{};
  std::string type{};  // COLUMN_TYPE: "bigint(20) unsigned", "datetime", "longtext"
  bool nullable = true;
  std::string comment{};
  bool primary_key = false;
  bool auto_increment = false;
  // MariaDB keeps a JSON column as longtext guarded by a json_valid check.
  bool json_checked = false;
};

// An index as information_schema.STATISTICS reports it.
struct ExistingIndex {
  std::string name{};
  std::vector<std::string> columns{};  // in key order
  bool unique = false;
};

struct ExistingTable {
  std::vector<ExistingColumn> columns{};
  std::vector<ExistingIndex> indexes{};
};

// A column type in one spelling for comparison: lower case, integer display widths dropped
// (MariaDB reports int as int(11), MySQL 8 as int) and a zero fraction precision dropped
// (datetime(0) reads back as datetime).
std::string canonical_type(std::string_view type);

// The canonical type of a column as stored, with MariaDB's checked longtext read as json.
std::string canonical_type(const ExistingColumn& column);

// Type, nullability, AUTO_INCREMENT and comment all agree.
bool column_matches(const ColumnDef& wanted, const ExistingColumn& found);

// The statements that bring `found` in line with `table`, in the order to run them: missing
// columns added and differing non-key columns modified (in column order), then unique keys
// added and the other single-column unique indexes on their columns dropped, then missing
// indexes created (the columns' own, then those over several columns). An index is known by
// its name. Empty when the table is already in line.
std::vector<std::string> alterations(const TableDef& table, const ExistingTable& found);

}  // namespace vantro::dao
