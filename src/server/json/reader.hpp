// The JSON reader of request bodies: the first JSON value of a body into a declared record.
// Keys match a field's JSON key exactly, or else without regard to letter case; unknown keys
// are ignored; of a repeated key the last value wins; null leaves a field as it was and makes an
// optional value or a list absent again; a raw-JSON field takes the value's exact text.
#pragma once

#include <charconv>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include "server/json/describe.hpp"
#include "server/json/json_text.hpp"
#include "server/json/type_traits.hpp"

namespace vantro::server::json {

using ReadResult = std::expected<void, std::string>;

// Where a value is being read, for error texts: the outermost record and the JSON keys down
// to the value ("LoginRequest" and "code").
struct ReadPlace {
  std::string_view record;
  std::string path;

  ReadPlace at(std::string_view key) const {
    return {record, path.empty() ? std::string(key) : path + "." + std::string(key)};
  }
};

// "json: cannot unmarshal string into field LoginRequest.code of type int32"
std::string kind_mismatch(JsonKind kind, const ReadPlace& place, std::string_view type);
// "json: cannot unmarshal number 1.5 into field LoginRequest.code of type int32"
std::string number_mismatch(std::string_view number, const ReadPlace& place, std::string_view type);
bool same_key_ignoring_case(std::string_view a, std::string_view b);

template <class T>
ReadResult read_value(std::string_view json, T& out, const ReadPlace& place);

template <class T>
ReadResult read_number(std::string_view json, T& out, const ReadPlace& place) {
  if (kind_of(json) != JsonKind::number) {
    return std::unexpected(kind_mismatch(kind_of(json), place, type_name<T>()));
  }
  T value{};
  const char* end = json.data() + json.size();
  const auto [stop, error] = std::from_chars(json.data(), end, value);
  if (error != std::errc{} || stop != end) {
    return std::unexpected(number_mismatch(json, place, type_name<T>()));
  }
  out = value;
  return {};
}

// A value of the wrong kind does not stop the reading: the other fields are still filled, and
// the first such failure is returned at the end.
template <Described T>
ReadResult read_record(std::string_view json, T& out, const ReadPlace& place) {
  ReadResult first_failure;
  for (const JsonMember& member : object_members(json)) {
    const auto read_if = [&](auto matches) {
      return any_field(out, [&](const auto& field, auto& value) {
        if (!matches(field.key())) return false;
        if (auto read = read_value(member.value, value, place.at(field.key())); !read) {
          if (first_failure) first_failure = std::move(read);
        }
        return true;
      });
    };
    read_if([&](std::string_view key) { return key == member.key; }) ||
        read_if([&](std::string_view key) { return same_key_ignoring_case(key, member.key); });
  }
  return first_failure;
}

template <class T>
ReadResult read_list(std::string_view json, T& out, const ReadPlace& place) {
  ReadResult first_failure;
  out.clear();
  for (std::string_view element : array_elements(json)) {
    if (auto read = read_value(element, out.emplace_back(), place); !read && first_failure) {
      first_failure = std::move(read);
    }
  }
  return first_failure;
}

// A value that is not null, read into a type that is not raw JSON.
template <class T>
ReadResult read_present(std::string_view json, JsonKind kind, T& out, const ReadPlace& place) {
  const auto expect = [&](JsonKind wanted) -> ReadResult {
    if (kind == wanted) return {};
    return std::unexpected(kind_mismatch(kind, place, type_name<T>()));
  };
  if constexpr (kIsOptional<T>) {
    return read_value(json, out ? *out : out.emplace(), place);
  } else if constexpr (kIsList<T>) {
    if (auto checked = expect(JsonKind::array); !checked) return checked;
    return read_list(json, out, place);
  } else if constexpr (Described<T>) {
    if (auto checked = expect(JsonKind::object); !checked) return checked;
    return read_record(json, out, place);
  } else if constexpr (Integer<T> || std::is_floating_point_v<T>) {
    return read_number(json, out, place);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (auto checked = expect(JsonKind::boolean); !checked) return checked;
    out = json == "true";
    return {};
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (auto checked = expect(JsonKind::string); !checked) return checked;
    out = string_value(json);
    return {};
  } else {
    static_assert(kDependentFalse<T>, "this type is not read from JSON");
  }
}

template <class T>
ReadResult read_value(std::string_view json, T& out, const ReadPlace& place) {
  if constexpr (std::is_same_v<T, RawJson>) {
    out.text = json;
    return {};
  } else {
    const JsonKind kind = kind_of(json);
    if (kind != JsonKind::null) return read_present(json, kind, out, place);
    if constexpr (kIsOptional<T> || kIsList<T>) out = T{};
    return {};
  }
}

// Reads the first JSON value of `body` into `out`; the rest of the body is ignored. Fails with
// "EOF" for an empty body, "unexpected EOF" for a body cut off inside the value, or a text that
// names the syntax error, or the field, its type and the JSON kind that did not fit it.
// A lone UTF-16 surrogate escape reads as U+FFFD.
template <class T>
ReadResult decode(std::string_view body, T& out) {
  const std::optional<std::string> mended = mend_lone_surrogates(body);
  if (mended) body = *mended;
  const auto value = first_json_value(body);
  if (!value) return std::unexpected(value.error());
  const std::string record = type_name<T>();
  return read_value(*value, out, ReadPlace{record, {}});
}

}  // namespace vantro::server::json
