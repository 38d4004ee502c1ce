// Raw JSON as the writer inlines it.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace vantro::json {

// Appends `text`, which must be exactly one JSON value in valid UTF-8, without insignificant
// whitespace and with the writer's escapes added inside strings ("<" as \u003c, U+2028 as
// \u2028, ...); the escapes it already has are kept. Fails with the scanner's text.
std::expected<void, std::string> append_compact_json(std::string& out, std::string_view text);

// The length in bytes of `text`, one JSON value as the reader took it, without its
// insignificant whitespace; strings count as written, escapes included.
std::size_t compact_json_size(std::string_view text);

}  // namespace vantro::json
