// The value list of "column IN (...)": one placeholder per value, every value bound.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <iterator>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "dao/database.hpp"
#include "dao/value.hpp"

namespace vantro::dao {

// The server refuses a prepared statement with more placeholders than this.
inline constexpr std::size_t kMaxPlaceholdersPerStatement = 65'535;
// Ids bound in one statement of a read over a list of ids; a longer list is read in several
// statements. Far under the server's limit, so that leading parameters always fit and each
// statement (and its line in the statement log) stays of moderate size.
inline constexpr std::size_t kMaxIdsPerStatement = 10'000;
static_assert(kMaxIdsPerStatement < kMaxPlaceholdersPerStatement);

// "?, ?, ?" for three values. An empty list gives "NULL": "IN (NULL)" matches no row, so the
// statement still runs and answers an empty result instead of failing on "IN ()".
inline std::string in_list_placeholders(std::size_t count) {
  if (count == 0) return "NULL";
  std::string placeholders = "?";
  for (std::size_t i = 1; i < count; ++i) placeholders += ", ?";
  return placeholders;
}

// An id as the parameter of its placeholder: unsigned 64-bit ids (posts, comments) keep their
// full range.
inline Param id_param(std::int32_t id) {
  return integer(id);
}
inline Param id_param(std::uint64_t id) {
  return unsigned_integer(id);
}

// Each id once, where it first occurs. An id repeated in two statements would bring its rows
// twice (and split a GROUP BY over it), so the list is made distinct before it is split.
template <class Id>
std::vector<Id> distinct_ids(std::span<const Id> ids) {
  std::vector<Id> distinct;
  distinct.reserve(ids.size());
  std::unordered_set<Id> seen;
  seen.reserve(ids.size());
  for (const Id id : ids) {
    if (seen.insert(id).second) distinct.push_back(id);
  }
  return distinct;
}

// The id lists of the statements, in order, each at most `per_statement` long. An empty list
// is one empty statement list, so that the read still runs its statement.
template <class Id>
std::vector<std::span<const Id>> id_chunks(std::span<const Id> ids,
                                           std::size_t per_statement = kMaxIdsPerStatement) {
  std::vector<std::span<const Id>> chunks;
  std::size_t start = 0;
  do {
    const std::size_t size = std::min(per_statement, ids.size() - start);
    chunks.push_back(ids.subspan(start, size));
    start += size;
  } while (start < ids.size());
  return chunks;
}

// `sql` with its "{}" replaced by the placeholders of `ids`, the `leading` parameters bound
// before the ids.
template <class Id>
std::expected<QueryResult, DbError> query_one_chunk(Database& db, std::string_view sql,
                                                    std::initializer_list<Param> leading,
                                                    std::span<const Id> ids,
                                                    std::source_location where) {
  std::vector<Param> params;
  params.reserve(leading.size() + ids.size());
  params.insert(params.end(), leading.begin(), leading.end());
  for (const Id id : ids) params.push_back(id_param(id));
  return db.query(fmt::format(fmt::runtime(sql), in_list_placeholders(ids.size())), params, where);
}

// Runs a read over a list of ids: `sql` with its "{}" replaced by the ids' placeholders, the
// `leading` parameters bound before the ids. Each distinct id is read once; a list longer than
// kMaxIdsPerStatement is read in several statements, each logged as its own, and their rows
// are put together in statement order. The first failing statement ends the read.
template <class Id>
std::expected<QueryResult, DbError> query_by_ids(
    Database& db, std::string_view sql, std::initializer_list<Param> leading,
    std::span<const Id> ids, std::source_location where = std::source_location::current()) {
  const std::vector<Id> distinct = distinct_ids(ids);
  QueryResult merged;
  for (const std::span<const Id> chunk : id_chunks(std::span<const Id>(distinct))) {
    auto part = query_one_chunk(db, sql, leading, chunk, where);
    if (!part) return part;
    if (merged.columns.empty()) merged.columns = std::move(part->columns);
    merged.rows.insert(merged.rows.end(), std::make_move_iterator(part->rows.begin()),
                       std::make_move_iterator(part->rows.end()));
  }
  return merged;
}

}  // namespace vantro::dao
