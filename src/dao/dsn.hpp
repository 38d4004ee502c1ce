// Data source names: user:password@tcp(host:port)/database?params or @unix(/socket).
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vantro::dao {

struct Dsn {
  std::string user;
  std::string password;
  std::string protocol;  // "tcp" or "unix"
  std::string host;      // tcp only
  unsigned port = 3306;  // tcp only
  std::string socket;    // unix only
  std::string database;
  std::vector<std::pair<std::string, std::string>> params;
  std::string raw_params;

  // The DSN without its password: user@tcp(host:port)/database?params.
  std::string redacted() const;
};

std::expected<Dsn, std::string> parse_dsn(std::string_view text);

}  // namespace vantro::dao
