// Whether the content check is on, and whether its settings let the server start.
#pragma once

#include <expected>
#include <string>

namespace vantro::server::contentcheck {

// ContentCheckEnable.
bool enabled();

// The check is on but the mini-program's AppId or AppSecret is missing: the error names the
// variables to set. Nothing to check when the check is off.
std::expected<void, std::string> check_settings();

}  // namespace vantro::server::contentcheck
