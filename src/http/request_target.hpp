// The path and query of a request target (origin form, absolute form or "*").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantro::http {

struct RequestTarget {
  std::string raw_path;   // as sent
  std::string path;       // %XX escapes decoded ("+" stays a plus)
  std::string raw_query;  // after the first "?", as sent
};

// Nothing when the target is not a path or URL, or holds an invalid escape.
std::optional<RequestTarget> parse_request_target(std::string_view target);

}  // namespace vantro::http
