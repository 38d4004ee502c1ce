// The database waits a DSN may set: timeout (connecting), readTimeout and writeTimeout (a
// statement's reads and writes), each a whole number of seconds ("3s") or minutes ("1m").
// A wait the DSN leaves out keeps its built-in limit.
#pragma once

#include <expected>
#include <string>

#include "dao/database.hpp"
#include "dao/dsn.hpp"

namespace vantro::dao {

// Fails with "invalid value of <param>: <value>" for anything but a positive duration.
std::expected<DbTimeouts, std::string> timeouts_of(const Dsn& dsn);

}  // namespace vantro::dao
