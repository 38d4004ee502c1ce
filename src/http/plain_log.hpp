// The process's plain logger on standard error: "2024/05/01 13:07:09 message\n".
#pragma once

#include <string_view>

namespace vantro::http {

void plain_log(std::string_view message);

}  // namespace vantro::http
