/*
 * Turns the variant fields of a result row into the type a caller asks for. Number readers convert
 * between the held kinds, text readers copy or move the string, and a date-time is returned only
 * from a field that holds one. No reader here checks the index, so it must be below size().
 */
#include "dao/value.hpp"

#include <utility>

namespace vantro::dao {

namespace {

// Tries each numeric kind in turn, then parses text; NULL, a date-time and text that is no number
// give zero.
template <class T>
T as_number(const Field& f) {
  if (const auto* v = std::get_if<std::int64_t>(&f)) return static_cast<T>(*v);
  if (const auto* v = std::get_if<std::uint64_t>(&f)) return static_cast<T>(*v);
  if (const auto* v = std::get_if<double>(&f)) return static_cast<T>(*v);
  if (const auto* v = std::get_if<std::string>(&f)) {
    try {
      return static_cast<T>(std::stod(*v));
    } catch (const std::exception&) {
      return T{};
    }
  }
  return T{};
}

}  // namespace

std::int64_t Row::int64(std::size_t i) const {
  if (const auto* v = std::get_if<std::int64_t>(&fields_[i])) return *v;
  // Text is parsed as an integer here, because as_number goes through double, which would turn
  // 9007199254740993 into 9007199254740992.
  if (const auto* v = std::get_if<std::string>(&fields_[i])) {
    try {
      return std::stoll(*v);
    } catch (const std::exception&) {
      return 0;
    }
  }
  return as_number<std::int64_t>(fields_[i]);
}

std::uint64_t Row::uint64(std::size_t i) const {
  if (const auto* v = std::get_if<std::uint64_t>(&fields_[i])) return *v;
  if (const auto* v = std::get_if<std::string>(&fields_[i])) {
    try {
      return std::stoull(*v);
    } catch (const std::exception&) {
      return 0;
    }
  }
  return as_number<std::uint64_t>(fields_[i]);
}

double Row::real(std::size_t i) const {
  return as_number<double>(fields_[i]);
}

std::string_view Row::text_view(std::size_t i) const {
  if (const auto* v = std::get_if<std::string>(&fields_[i])) return *v;
  return {};
}

std::string Row::take_bytes(std::size_t i) {
  if (auto* v = std::get_if<std::string>(&fields_[i])) return std::move(*v);
  return {};
}

std::string Row::text(std::size_t i) const {
  if (const auto* v = std::get_if<std::string>(&fields_[i])) return *v;
  if (const auto* v = std::get_if<std::int64_t>(&fields_[i])) return std::to_string(*v);
  if (const auto* v = std::get_if<std::uint64_t>(&fields_[i])) return std::to_string(*v);
  return {};
}

std::string Row::take_text(std::size_t i) {
  if (auto* v = std::get_if<std::string>(&fields_[i])) return std::move(*v);
  // A number has no string to move out, so it is formatted: 42 gives "42".
  return text(i);
}

std::string Row::take_json(std::size_t i) {
  // NULL is tested first, since take_text would return an empty string for it instead of the text
  // null.
  if (is_null(i)) return json(i);
  return take_text(i);
}

Time Row::time(std::size_t i) const {
  return optional_time(i).value_or(kZeroTime);
}

std::optional<Time> Row::optional_time(std::size_t i) const {
  if (const auto* v = std::get_if<Time>(&fields_[i])) return *v;
  return std::nullopt;
}

std::string Row::json(std::size_t i) const {
  return is_null(i) ? "null" : text(i);
}

}  // namespace vantro::dao
