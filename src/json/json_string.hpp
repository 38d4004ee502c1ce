// JSON text literals as every JSON this service writes them; the escaping rules live here only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantro {

// Appends `text` as a quoted JSON string: "<", ">" and "&" as \u003c, \u003e, \u0026,
// U+2028 and U+2029 escaped, control characters escaped, invalid UTF-8 bytes as U+FFFD.
void append_json_string(std::string& out, std::string_view text);

// Appends `token`, a valid JSON string token written by someone else (quotes included, valid
// UTF-8), keeping its escapes as they are and adding the escapes append_json_string writes
// for "<", ">", "&", U+2028 and U+2029.
void append_json_string_token(std::string& out, std::string_view token);

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is invalid (a
// surrogate, an overlong form or a cut-off sequence).
std::size_t valid_utf8_length(std::string_view s);

}  // namespace vantro
