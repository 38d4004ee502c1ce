// Rows of a result read into records, the one way every table turns rows into its records.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "dao/db_error.hpp"
#include "dao/result.hpp"
#include "dao/value.hpp"

namespace vantro::dao {

// The record type that `from_row` reads from a row. A reader may take the row as `Row&` to
// move a large column out of it (see Row::take_bytes).
template <class FromRow>
using RecordOf = std::remove_cvref_t<std::invoke_result_t<FromRow&, Row&>>;

// Each row is released as soon as its record is read, so that a large result is held about
// once on its way from rows to records.

// Every row of the result read by `from_row`, in the order the server sent them.
template <class FromRow>
std::expected<std::vector<RecordOf<FromRow>>, DbError> records_of(
    std::expected<QueryResult, DbError>&& result, FromRow from_row) {
  return map_value(std::move(result), [&](QueryResult&& rows) {
    std::vector<RecordOf<FromRow>> records;
    records.reserve(rows.rows.size());
    for (Row& row : rows.rows) {
      records.push_back(from_row(row));
      row.release();
    }
    return records;
  });
}

// The record of the row Database::first found, or absent when it found none.
template <class FromRow>
std::expected<std::optional<RecordOf<FromRow>>, DbError> first_record(
    std::expected<std::optional<Row>, DbError>&& found, FromRow from_row) {
  return map_value(std::move(found), [&](std::optional<Row>&& row) {
    std::optional<RecordOf<FromRow>> record;
    if (row) record.emplace(from_row(*row));
    return record;
  });
}

// Every row's record under its ID; of rows that share an ID the last one stays.
template <class FromRow>
std::expected<std::map<decltype(RecordOf<FromRow>::ID), RecordOf<FromRow>>, DbError> records_by_id(
    std::expected<QueryResult, DbError>&& result, FromRow from_row) {
  return map_value(std::move(result), [&](QueryResult&& rows) {
    std::map<decltype(RecordOf<FromRow>::ID), RecordOf<FromRow>> by_id;
    for (Row& row : rows.rows) {
      RecordOf<FromRow> record = from_row(row);
      row.release();
      by_id.insert_or_assign(record.ID, std::move(record));
    }
    return by_id;
  });
}

// Every row read by `entry_from_row` as a key and its value; of rows that share a key the last
// one stays.
template <class EntryFromRow>
auto map_of(std::expected<QueryResult, DbError>&& result, EntryFromRow entry_from_row) {
  using Entry = RecordOf<EntryFromRow>;
  return map_value(std::move(result), [&](QueryResult&& rows) {
    std::map<typename Entry::first_type, typename Entry::second_type> map;
    for (Row& row : rows.rows) {
      auto [key, value] = entry_from_row(row);
      row.release();
      map.insert_or_assign(std::move(key), std::move(value));
    }
    return map;
  });
}

}  // namespace vantro::dao
