// Requests that pass the token gate without a token.
#pragma once

#include <string_view>

namespace vantro::middleware::jwt {

// True when `path` is in the JwtApiAuthWhiteList setting with exactly `method`
// (both compared as given, letter case included).
bool withinWhiteList(std::string_view path, std::string_view method);

}  // namespace vantro::middleware::jwt
