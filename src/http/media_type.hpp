// Media types with parameters (RFC 2045, with RFC 2231 "name*=UTF-8''..." values), as in
// Content-Type and Content-Disposition.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>

namespace vantro::http {

struct MediaType {
  std::string type;  // lower case: "multipart/form-data", "form-data"
  std::map<std::string, std::string, std::less<>> params;  // lower-case names
};

// Errors read "mime: no media type", "mime: expected slash after first token",
// "mime: expected token after slash", "mime: invalid media parameter",
// "mime: duplicate parameter name".
std::expected<MediaType, std::string> parse_media_type(std::string_view text);

}  // namespace vantro::http
