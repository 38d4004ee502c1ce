// JSON texts as exact spans: finding the first value of a body, walking a checked value
// without losing a byte of it (raw-JSON fields keep the client's text), and compacting a
// text for output.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantro::server::json {

enum class JsonKind { object, array, string, number, boolean, null };

// "object", "array", "string", "number", "bool" or "null".
std::string_view kind_name(JsonKind kind);

// The first JSON value of `body` without the whitespace around it, checked for syntax; what
// follows it is ignored. Fails with "EOF" when the body holds nothing but whitespace, with
// "unexpected EOF" when it ends inside the value, and otherwise with a text naming the syntax
// error and its offset.
std::expected<std::string_view, std::string> first_json_value(std::string_view body);

// `text` with every lone UTF-16 surrogate escape (a \uD800-\uDFFF escape that is not half
// of a pair) written as \ufffd, which is as long, so offsets keep their meaning; nothing
// when there is none.
std::optional<std::string> mend_lone_surrogates(std::string_view text);

// The functions below take a value given by first_json_value, or a part of one.
JsonKind kind_of(std::string_view value);

struct JsonMember {
  std::string key;
  std::string_view value;
};
std::vector<JsonMember> object_members(std::string_view object);
std::vector<std::string_view> array_elements(std::string_view array);

// The text of a string token, escapes resolved; invalid UTF-8 bytes become U+FFFD.
std::string string_value(std::string_view token);

// Appends `text`, which must be exactly one JSON value, without insignificant whitespace and
// with the writer's escapes inside strings ("<" as \u003c, U+2028 as \u2028, ...).
std::expected<void, std::string> append_compact_json(std::string& out, std::string_view text);

}  // namespace vantro::server::json
