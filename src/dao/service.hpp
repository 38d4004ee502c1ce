// The one database service of the process: opened, migrated and limited at start.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "common/time.hpp"
#include "dao/database.hpp"

namespace vantro::dao {

struct Service {
  std::string dsn;
  std::unique_ptr<Database> db;
};

// Opens the database with the statement log, migrates the service's tables and limits the
// pool. Errors read "open mysql failed, dsn:%v, err:%v" or "automigrate failed, err:%v".
std::expected<void, std::string> InitDefaultService(const std::string& dsn);

// Closes the pool of the published service at the end of a graceful stop.
void CloseDefaultService();

// The service published by InitDefaultService; every data-access operation uses it.
Service& s();
// The published service's pool: what every table's statements run on.
inline Database& db() {
  return *s().db;
}
// Publishes a service opened elsewhere (tests that build their own).
void set_service(Service service);

// The current local time with the fraction of a second removed: stored times hold whole
// seconds, so a DATETIME(0) column keeps exactly the second that was logged.
Time now_func();

// Pool limits of the service: at most 100 open and 10 idle connections.
void config_connection_info(Database& db);

}  // namespace vantro::dao
