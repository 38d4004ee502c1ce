// JSON text literals as every JSON this service writes them.
#pragma once

#include <string>
#include <string_view>

namespace vantro {

// Appends `text` as a quoted JSON string: "<", ">" and "&" as \u003c, \u003e, \u0026,
// U+2028 and U+2029 escaped, control characters escaped, invalid UTF-8 bytes as U+FFFD.
void append_json_string(std::string& out, std::string_view text);

}  // namespace vantro
