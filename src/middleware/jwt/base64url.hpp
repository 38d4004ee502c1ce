// Base64url (RFC 4648 section 5) as the compact token form uses it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantro::middleware::jwt {

// Encodes without the trailing "=" signs.
std::string base64url_encode(std::string_view bytes);

// Decodes text with or without its trailing "=" signs; nullopt when it is not Base64url, or
// not the text base64url_encode writes for its bytes (unused bits of the last character set).
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace vantro::middleware::jwt
