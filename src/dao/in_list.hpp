// The value list of "column IN (...)": one placeholder per value, every value bound.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dao/database.hpp"
#include "dao/value.hpp"

namespace vantro::dao {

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

// Runs a read over a list of ids: `sql` with its "{}" replaced by the ids' placeholders, the
// `leading` parameters bound before the ids.
template <class Id>
std::expected<QueryResult, DbError> query_by_ids(
    Database& db, std::string_view sql, std::initializer_list<Param> leading,
    std::span<const Id> ids, std::source_location where = std::source_location::current()) {
  std::vector<Param> params;
  params.reserve(leading.size() + ids.size());
  params.insert(params.end(), leading.begin(), leading.end());
  for (const Id id : ids) params.push_back(id_param(id));
  return db.query(fmt::format(fmt::runtime(sql), in_list_placeholders(ids.size())), params, where);
}

}  // namespace vantro::dao
