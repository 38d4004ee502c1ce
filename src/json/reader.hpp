// The JSON reader of request bodies: the first JSON value of a body into a declared record, in
// one pass of the scanner that fills the record's fields as it goes.
// Keys match a field's JSON key exactly, or else without regard to letter case; unknown keys
// are ignored; of a repeated key the last value wins; null leaves a field as it was and makes an
// optional value or a list absent again; a raw-JSON field takes the value's exact text (lone
// surrogate escapes and invalid UTF-8 in it mended as U+FFFD, as strings read them).
#pragma once

#include <charconv>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include "json/describe.hpp"
#include "json/scanner.hpp"
#include "json/type_traits.hpp"

namespace vantro::json {

using ReadResult = std::expected<void, std::string>;

// Where a value is being read, for error texts: the outermost record and the JSON keys down
// to the value ("LoginRequest" and "code"). The text of the path is only made for a failure.
struct ReadPlace {
  std::string_view record;
  const ReadPlace* parent = nullptr;
  std::string_view key;

  ReadPlace at(std::string_view child) const { return {record, this, child}; }
  // "code", "info.user_id"; empty for the outermost value.
  std::string path() const;
};

// "json: cannot unmarshal string into field LoginRequest.code of type int32"
std::string kind_mismatch(JsonKind kind, const ReadPlace& place, std::string_view type);
// "json: cannot unmarshal number 1.5 into field LoginRequest.code of type int32"
std::string number_mismatch(std::string_view number, const ReadPlace& place, std::string_view type);
bool same_key_ignoring_case(std::string_view a, std::string_view b);

// The scanner of one body and the first value of the wrong kind met in it. A value of the
// wrong kind does not stop the reading: it is passed over, the other fields are still filled,
// and the failure is returned at the end unless the text turns out not to be JSON.
struct BodyReader {
  Scanner scanner;
  ReadResult first_failure;
  std::string key;  // the key being matched, kept to reuse its buffer

  template <class T>
  void mismatch(JsonKind kind, const ReadPlace& place) {
    if (first_failure) first_failure = std::unexpected(kind_mismatch(kind, place, type_name<T>()));
    scanner.skip_value();
  }
};

template <class T>
void read_value(BodyReader& in, T& out, const ReadPlace& place);

template <class T>
void read_number(BodyReader& in, T& out, const ReadPlace& place) {
  const std::string_view number = in.scanner.read_number();
  if (in.scanner.failed()) return;
  T value{};
  const char* end = number.data() + number.size();
  const auto [stop, error] = std::from_chars(number.data(), end, value);
  if (error != std::errc{} || stop != end) {
    if (in.first_failure) {
      in.first_failure = std::unexpected(number_mismatch(number, place, type_name<T>()));
    }
    return;
  }
  out = value;
}

// The field of `out` a key stands for: the one with that exact key, or else the first whose
// key folds to it; reads the member's value into it, or passes over the value.
template <Described T>
void read_member(BodyReader& in, T& out, const ReadPlace& place) {
  const auto read_if = [&](auto matches) {
    return any_field(out, [&](const auto& field, auto& value) {
      if (!matches(field.key())) return false;
      read_value(in, value, place.at(field.key()));
      return true;
    });
  };
  const std::string& key = in.key;
  if (read_if([&](std::string_view field_key) { return field_key == key; })) return;
  if (read_if([&](std::string_view field_key) { return same_key_ignoring_case(field_key, key); })) {
    return;
  }
  in.scanner.skip_value();
}

template <Described T>
void read_record(BodyReader& in, T& out, const ReadPlace& place) {
  in.scanner.enter();
  for (bool first = true;; first = false) {
    in.key.clear();
    if (!in.scanner.next_member(first, &in.key)) return;
    read_member(in, out, place);
  }
}

template <class T>
void read_list(BodyReader& in, T& out, const ReadPlace& place) {
  out.clear();
  in.scanner.enter();
  for (bool first = true; in.scanner.next_element(first); first = false) {
    read_value(in, out.emplace_back(), place);
  }
}

// A value that is not null, read into a type that is not raw JSON.
template <class T>
void read_present(BodyReader& in, JsonKind kind, T& out, const ReadPlace& place) {
  const auto wanted = [&](JsonKind kind_of_type) {
    if (kind == kind_of_type) return true;
    in.mismatch<T>(kind, place);
    return false;
  };
  if constexpr (kIsOptional<T>) {
    read_value(in, out ? *out : out.emplace(), place);
  } else if constexpr (kIsList<T>) {
    if (wanted(JsonKind::array)) read_list(in, out, place);
  } else if constexpr (Described<T>) {
    if (wanted(JsonKind::object)) read_record(in, out, place);
  } else if constexpr (Integer<T> || std::is_floating_point_v<T>) {
    if (wanted(JsonKind::number)) read_number(in, out, place);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (wanted(JsonKind::boolean)) out = in.scanner.read_literal();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!wanted(JsonKind::string)) return;
    out.clear();
    in.scanner.read_string(&out);
  } else {
    static_assert(kDependentFalse<T>, "this type is not read from JSON");
  }
}

template <class T>
void read_value(BodyReader& in, T& out, const ReadPlace& place) {
  if constexpr (std::is_same_v<T, RawJson>) {
    out.text = in.scanner.raw_value();
  } else {
    const std::optional<JsonKind> kind = in.scanner.peek_value();
    if (!kind) return;
    if (*kind != JsonKind::null) return read_present(in, *kind, out, place);
    in.scanner.read_literal();
    if constexpr (kIsOptional<T> || kIsList<T>) out = T{};
  }
}

// Tells whether `body` holds nothing but whitespace.
bool is_blank_body(std::string_view body);

// Reads the first JSON value of `body` into `out`; the rest of the body is ignored. Fails with
// "EOF" for an empty body, "unexpected EOF" for a body cut off inside the value, a text that
// names the syntax error ("invalid character '}' after array element"), or a text that names
// the field, its type and the JSON kind that did not fit it.
// A lone UTF-16 surrogate escape reads as U+FFFD.
template <class T>
ReadResult decode(std::string_view body, T& out) {
  if (is_blank_body(body)) return std::unexpected("EOF");
  BodyReader in{Scanner(body), {}, {}};
  const std::string record = type_name<T>();
  read_value(in, out, ReadPlace{record, nullptr, {}});
  if (in.scanner.failed()) return std::unexpected(in.scanner.error());
  return std::move(in.first_failure);
}

}  // namespace vantro::json
