// Values bound to statement placeholders and values read from result rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/time.hpp"

namespace vantro::dao {

// A byte string bound as a blob (sent as long data) rather than as text.
struct BlobView {
  std::string_view bytes;
};

// One placeholder value. Views must outlive the call that binds them.
using Param = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double,
                           std::string_view, BlobView, Time>;

// Helpers for the common cases, so call sites read `{text(name), id}`.
inline Param text(std::string_view s) {
  return Param{s};
}
inline Param blob(std::string_view bytes) {
  return Param{BlobView{bytes}};
}
inline Param integer(std::int64_t v) {
  return Param{v};
}
inline Param unsigned_integer(std::uint64_t v) {
  return Param{v};
}
inline Param time(Time t) {
  return Param{t};
}
template <class T>
Param nullable(const std::optional<T>& v) {
  return v ? Param{*v} : Param{nullptr};
}

// One column of a result row: SQL NULL, an integer, a real, bytes, or a date-time.
using Field = std::variant<std::monostate, std::int64_t, std::uint64_t, double, std::string, Time>;

class Row {
 public:
  explicit Row(std::vector<Field> fields) : fields_(std::move(fields)) {}

  std::size_t size() const { return fields_.size(); }
  bool is_null(std::size_t i) const { return std::holds_alternative<std::monostate>(fields_[i]); }

  // SQL NULL reads as the zero value of the asked type.
  std::int64_t int64(std::size_t i) const;
  std::uint64_t uint64(std::size_t i) const;
  std::int32_t int32(std::size_t i) const { return static_cast<std::int32_t>(int64(i)); }
  double real(std::size_t i) const;
  std::string text(std::size_t i) const;
  std::string_view text_view(std::size_t i) const;
  // The bytes of a text or blob column, moved out of the row (which then holds them empty):
  // a 16 MiB blob is not copied again on its way out.
  std::string take_bytes(std::size_t i);
  Time time(std::size_t i) const;  // kZeroTime for NULL
  std::optional<Time> optional_time(std::size_t i) const;
  // A JSON column: SQL NULL reads as the text null.
  std::string json(std::size_t i) const;
  // text() and json() moving the bytes out of the row (which then holds them empty): a
  // record takes its row's strings without copying them.
  std::string take_text(std::size_t i);
  std::string take_json(std::size_t i);

  const Field& operator[](std::size_t i) const { return fields_[i]; }
  // Frees what the row holds once its record has been read from it.
  void release() { std::vector<Field>().swap(fields_); }

 private:
  std::vector<Field> fields_;
};

struct QueryResult {
  std::vector<std::string> columns;
  std::vector<Row> rows;
};

struct ExecResult {
  std::uint64_t affected_rows = 0;
  std::uint64_t insert_id = 0;
};

}  // namespace vantro::dao
