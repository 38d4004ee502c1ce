// The value list of "column IN (...)": one placeholder per value, every value bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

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

// The ids as integer parameters, in the order of in_list_placeholders.
inline std::vector<Param> in_list_params(std::span<const std::int32_t> ids) {
  std::vector<Param> params;
  params.reserve(ids.size());
  for (const std::int32_t id : ids) params.push_back(integer(id));
  return params;
}

// Unsigned 64-bit ids (posts, comments) keep their full range.
inline std::vector<Param> in_list_params(std::span<const std::uint64_t> ids) {
  std::vector<Param> params;
  params.reserve(ids.size());
  for (const std::uint64_t id : ids) params.push_back(unsigned_integer(id));
  return params;
}

}  // namespace vantro::dao
