// The client address behind trusted proxies.
#pragma once

#include <string>
#include <string_view>

namespace vantro::http {

// The leftmost valid IP address in a comma-separated forwarding header, trimmed; empty when
// the header holds none.
std::string leftmost_valid_ip(std::string_view header_value);

}  // namespace vantro::http
