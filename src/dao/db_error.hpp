// Database failures carried as values.
#pragma once

#include <fmt/format.h>

#include <string>

namespace vantro::dao {

struct DbError {
  unsigned code = 0;     // server or client error number (1062, 2013, ...)
  std::string sqlstate;  // five characters, e.g. "23000"
  std::string message;   // the server's or client's own text

  // "Error 1062 (23000): Duplicate entry 'x' for key 'uni_bluetooths_device_id'"
  std::string text() const { return fmt::format("Error {} ({}): {}", code, sqlstate, message); }

  // The connection is unusable: lost, gone away, or never made.
  bool is_connection_error() const;
};

inline constexpr unsigned kErDupEntry = 1062;

}  // namespace vantro::dao

template <>
struct fmt::formatter<vantro::dao::DbError> : fmt::formatter<std::string> {
  auto format(const vantro::dao::DbError& e, format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.text(), ctx);
  }
};
