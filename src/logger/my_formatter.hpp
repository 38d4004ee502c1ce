// The line layout of the two levelled loggers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/time.hpp"

namespace vantro::logger {

// Eight characters wide, like "[SERVER]".
inline constexpr std::string_view kServerTag = "[SERVER]";
inline constexpr std::string_view kSqlTag = "[SQL   ]";

struct MyFormatter {
  bool for_server = false;
  bool for_sql = false;  // alone decides the tag

  // Appends "<tag> [<local time>] [<level>] <message>\r\n" to `out`.
  void Format(std::string& out, Time when, std::uint32_t level, std::string_view message) const;
};

}  // namespace vantro::logger
