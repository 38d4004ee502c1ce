// The Date header value: "Mon, 02 Jan 2006 15:04:05 GMT".
#pragma once

#include <string_view>

namespace vantro::http {

// The current time, formatted once per second per thread.
std::string_view current_http_date();

}  // namespace vantro::http
