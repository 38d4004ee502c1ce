// Texts written in double quotes with escapes, as the request log writes paths.
#pragma once

#include <string>
#include <string_view>

namespace vantro::http {

// "\"/a b\\n\"": backslash escapes for quotes, backslashes and control characters (\n, \t,
// \x01, ...), \xNN for bytes that are not UTF-8, \uNNNN for invisible code points; other
// UTF-8 stays as it is.
std::string quote(std::string_view text);

}  // namespace vantro::http
