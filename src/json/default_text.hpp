// The default text form of values in log lines: a record as its field values in braces
// separated by blanks ({7 abc}), a list as its values in square brackets ([1 2 3]), a map as
// map[key:value ...] with sorted keys, an absent value as <nil>, texts bare, times as local
// "2024-05-01 13:07:09".
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "json/describe.hpp"
#include "json/type_traits.hpp"

namespace vantro::json {

// Types that write their own text form, such as Any.
template <class T>
concept SelfTexting = requires(const T& value, std::string& out) {
  value.append_text(out);
};

void append_time_text(std::string& out, Time value);
void append_bytes_text(std::string& out, std::string_view bytes);

template <class T>
void append_default_text(std::string& out, const T& value);

template <class T>
void append_list_text(std::string& out, const T& list) {
  out += '[';
  bool first = true;
  for (const auto& element : list) {
    if (!std::exchange(first, false)) out += ' ';
    append_default_text(out, element);
  }
  out += ']';
}

template <class T>
void append_map_text(std::string& out, const T& map) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& [key, value] : map) {
    entries.emplace_back();
    append_default_text(entries.back().first, key);
    append_default_text(entries.back().second, value);
  }
  std::sort(entries.begin(), entries.end());
  out += "map[";
  bool first = true;
  for (const auto& [key, value] : entries) {
    if (!std::exchange(first, false)) out += ' ';
    out += key;
    out += ':';
    out += value;
  }
  out += ']';
}

// Embedded records keep their own braces inside the outer record's.
template <Described T>
void append_record_text(std::string& out, const T& object) {
  out += '{';
  bool first = true;
  any_entry<T>([&](const auto& entry) {
    if (!std::exchange(first, false)) out += ' ';
    append_default_text(out, object.*entry.member);
    return false;
  });
  out += '}';
}

template <class T>
void append_default_text(std::string& out, const T& value) {
  if constexpr (SelfTexting<T>) {
    value.append_text(out);
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    out += "<nil>";
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (Integer<T> || std::is_floating_point_v<T>) {
    fmt::format_to(std::back_inserter(out), "{}", value);
  } else if constexpr (TextLike<T>) {
    out += std::string_view(value);
  } else if constexpr (std::is_same_v<T, Time>) {
    append_time_text(out, value);
  } else if constexpr (std::is_same_v<T, RawJson>) {
    out += value.text;
  } else if constexpr (std::is_same_v<T, Bytes>) {
    append_bytes_text(out, value.data);
  } else if constexpr (kIsOptional<T>) {
    value ? append_default_text(out, *value) : void(out += "<nil>");
  } else if constexpr (kIsList<T>) {
    append_list_text(out, value);
  } else if constexpr (kIsMap<T>) {
    append_map_text(out, value);
  } else if constexpr (Described<T>) {
    append_record_text(out, value);
  } else {
    static_assert(kDependentFalse<T>, "this type has no text form: declare it with describe()");
  }
}

template <class T>
std::string default_text(const T& value) {
  std::string out;
  append_default_text(out, value);
  return out;
}

}  // namespace vantro::json
