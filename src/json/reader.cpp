/*
 * Turns a reading place into failure texts and answers two small questions, whether a body is
 * blank and whether two keys match without regard to case.
 */
#include "json/reader.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vantro::json {

namespace {

std::string target(const ReadPlace& place, std::string_view type) {
  const std::string path = place.path();
  if (path.empty()) return fmt::format("value of type {}", type);
  return fmt::format("field {}.{} of type {}", place.record, path, type);
}

// Folds ASCII letters only, whatever the locale; other bytes must match exactly.
char lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string ReadPlace::path() const {
  if (parent == nullptr) return std::string(key);
  // Builds from the outside in. The outermost place has an empty key, so "info" under it gets no
  // leading dot, and "user_id" under that gives "info.user_id".
  std::string outer = parent->path();
  return outer.empty() ? std::string(key) : outer + "." + std::string(key);
}

bool is_blank_body(std::string_view body) {
  return body.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::string kind_mismatch(JsonKind kind, const ReadPlace& place, std::string_view type) {
  return fmt::format("json: cannot unmarshal {} into {}", kind_name(kind), target(place, type));
}

std::string number_mismatch(std::string_view number, const ReadPlace& place,
                            std::string_view type) {
  return fmt::format("json: cannot unmarshal number {} into {}", number, target(place, type));
}

bool same_key_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return lower_ascii(x) == lower_ascii(y); });
}

}  // namespace vantro::json
