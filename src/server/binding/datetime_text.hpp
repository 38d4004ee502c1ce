// Time text of forms and queries: year-month-day hour:minute:second in the local zone.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "common/time.hpp"

namespace vantro::server::binding {

// An empty text is the zero time. A failure names the input, the layout and the part that did
// not fit, for example
//   parsing time "2024-05-01T13:07:09" as "2006-01-02 15:04:05": cannot parse "T13:07:09" as " "
//   parsing time "2024-13-01 00:00:00": month out of range
std::expected<Time, std::string> parse_datetime_text(std::string_view text);

}  // namespace vantro::server::binding
