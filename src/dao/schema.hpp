// The seven tables this service owns, as data: what migration creates and keeps in line.
#pragma once

#include <span>
#include <string_view>

namespace vantro::dao {

struct ColumnDef {
  std::string_view name{};
  std::string_view type{};  // as written in CREATE TABLE: "bigint unsigned", "datetime(0)", "JSON"
  bool not_null = false;
  bool auto_increment = false;
  std::string_view comment{};  // the stored text, apostrophes included; empty: no comment
  bool primary_key = false;
  std::string_view index{};   // name of a plain single-column index on it; empty: none
  std::string_view unique{};  // name of its single-column unique key; empty: none

  // A primary-key column cannot hold NULL whatever its definition says.
  bool nullable() const { return !not_null && !primary_key; }
};

// A plain index over several columns, in key order.
struct IndexDef {
  std::string_view name{};
  std::span<const std::string_view> columns{};
};

struct TableDef {
  std::string_view name;
  std::span<const ColumnDef> columns;
  std::span<const IndexDef> indexes{};  // beyond the columns' own single-column indexes
};

// The tables in the order they are migrated: chat_records, files, drafts, post_likes,
// post_comments, posts, bluetooths.
std::span<const TableDef> migrated_tables();

}  // namespace vantro::dao
