// The DDL text for the service's own tables. DDL takes no placeholders, so every name and
// comment written here comes from the compiled-in schema, never from outside input.
#pragma once

#include <string>
#include <string_view>

#include "dao/schema.hpp"

namespace vantro::dao {

// `name`, with any backtick inside doubled.
std::string quote_identifier(std::string_view name);
// 'text', with each apostrophe doubled: the stored comment '帖子' becomes '''帖子'''.
// The schema's texts hold no backslash, so the server's escape mode cannot change them.
std::string quote_text(std::string_view text);

// `name` type [NOT NULL] [AUTO_INCREMENT] [COMMENT '...'], without DEFAULT clauses.
std::string column_definition(const ColumnDef& column);

// The columns in order, then PRIMARY KEY, then each INDEX (the columns' own, then the
// table's indexes over several columns), then each CONSTRAINT ... UNIQUE;
// no table options, so engine and character set are the database's defaults.
std::string create_table_sql(const TableDef& table);

std::string add_column_sql(std::string_view table, const ColumnDef& column);
std::string modify_column_sql(std::string_view table, const ColumnDef& column);
std::string add_unique_key_sql(std::string_view table, const ColumnDef& column);
std::string create_index_sql(std::string_view table, const ColumnDef& column);
std::string create_index_sql(std::string_view table, const IndexDef& index);
std::string drop_index_sql(std::string_view table, std::string_view index);

}  // namespace vantro::dao
