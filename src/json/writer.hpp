// The JSON writer of replies: record fields under their JSON keys in declaration order,
// optional values and never-made lists as null, maps with sorted keys, times as RFC 3339,
// byte strings as Base64, raw JSON inlined without insignificant whitespace.
#pragma once

#include <algorithm>
#include <cstddef>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "common/coroutine.hpp"
#include "json/describe.hpp"
#include "json/encoder.hpp"
#include "json/type_traits.hpp"

namespace vantro::json {

// Types that write themselves, such as Any.
template <class T>
concept SelfEncoding = requires(const T& value, Encoder& out) {
  value.encode(out);
};

template <class T>
void write_value(Encoder& out, const T& value);

template <class T>
void write_list(Encoder& out, const T& list) {
  out.punctuation('[');
  bool first = true;
  for (const auto& element : list) {
    if (!std::exchange(first, false)) out.punctuation(',');
    take_turns();  // a long list inside a coroutine lets the thread's other work go between
    write_value(out, element);
  }
  out.punctuation(']');
}

template <class Key>
std::string map_key_text(const Key& key) {
  if constexpr (TextLike<Key>) {
    return std::string(std::string_view(key));
  } else {
    static_assert(Integer<Key>, "map keys are texts or integers");
    return std::to_string(key);
  }
}

// Keys are sorted by their text, so integer keys 10 and 9 come as "10", "9".
template <class T>
void write_map(Encoder& out, const T& map) {
  std::vector<std::pair<std::string, const typename T::mapped_type*>> entries;
  entries.reserve(map.size());
  for (const auto& [key, value] : map) entries.emplace_back(map_key_text(key), &value);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  out.punctuation('{');
  bool first = true;
  for (const auto& [key, value] : entries) {
    if (!std::exchange(first, false)) out.punctuation(',');
    out.text(key);
    out.punctuation(':');
    write_value(out, *value);
  }
  out.punctuation('}');
}

template <Described T>
void write_record(Encoder& out, const T& object) {
  out.punctuation('{');
  bool first = true;
  for_each_field(object, [&](const auto& field, const auto& member) {
    if (!std::exchange(first, false)) out.punctuation(',');
    out.text(field.key());
    out.punctuation(':');
    write_value(out, member);
  });
  out.punctuation('}');
}

template <class T>
void write_value(Encoder& out, const T& value) {
  if constexpr (SelfEncoding<T>) {
    value.encode(out);
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    out.null();
  } else if constexpr (std::is_same_v<T, bool>) {
    out.boolean(value);
  } else if constexpr (Integer<T> && std::is_signed_v<T>) {
    out.signed_integer(value);
  } else if constexpr (Integer<T>) {
    out.unsigned_integer(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    out.real(value);
  } else if constexpr (TextLike<T>) {
    out.text(value);
  } else if constexpr (std::is_same_v<T, Time>) {
    out.time(value);
  } else if constexpr (std::is_same_v<T, RawJson>) {
    out.raw_json(value.text);
  } else if constexpr (std::is_same_v<T, Bytes>) {
    out.bytes(value.data);
  } else if constexpr (kIsOptional<T>) {
    value ? write_value(out, *value) : out.null();
  } else if constexpr (kIsList<T>) {
    write_list(out, value);
  } else if constexpr (kIsMap<T>) {
    write_map(out, value);
  } else if constexpr (Described<T>) {
    write_record(out, value);
  } else {
    static_assert(kDependentFalse<T>, "this type has no JSON form: declare it with describe()");
  }
}

// The JSON text of `value`; fails when a part of it has no JSON form (a NaN, a raw-JSON
// value that is not JSON, a time past year 9999).
template <class T>
std::expected<std::string, std::string> encode(const T& value, std::size_t expected_size = 0) {
  Encoder out(expected_size);
  write_value(out, value);
  return std::move(out).finish();
}

}  // namespace vantro::json
