/*
 * Opens the database named by a DSN, migrates its tables and publishes the result as the one
 * Service of the process. InitDefaultService must have succeeded, or set_service been called,
 * before s() is used, and CloseDefaultService ends that. No lock guards the published service, so
 * replacing or closing it must not overlap with its use.
 */
#include "dao/service.hpp"

#include <fmt/format.h>

#include <optional>

#include "dao/dsn_timeouts.hpp"
#include "dao/migrate.hpp"
#include "logger/log.hpp"

namespace vantro::dao {

namespace {

constexpr PoolLimits kPoolLimits{.max_open = 100, .max_idle = 10};

std::optional<Service>& published() {
  static std::optional<Service> service;
  return service;
}

// The DSN as it may be shown: without its password (or as given when it does not parse).
std::string shown_dsn(const std::expected<Dsn, std::string>& parsed, const std::string& raw) {
  if (parsed) return parsed->redacted();
  // The last '@' is taken because a password may contain one: "u:p@q@tcp(h)/db" is shown as
  // "tcp(h)/db".
  const auto at = raw.rfind('@');
  return at == std::string::npos ? raw : raw.substr(at + 1);
}

// The failure's text is the reason alone: the DSN's, its waits', or the connection's.
std::expected<std::unique_ptr<Database>, std::string> open_database(
    const std::expected<Dsn, std::string>& parsed, const logger::SqlLogAdapter& log) {
  if (!parsed) return std::unexpected(parsed.error());
  const auto timeouts = timeouts_of(*parsed);
  if (!timeouts) return std::unexpected(timeouts.error());
  auto db = Database::open(*parsed, log, *timeouts);
  if (!db) return std::unexpected(db.error().text());
  return std::move(*db);
}

}  // namespace

Time now_func() {
  return now_whole_second();
}

void config_connection_info(Database& db) {
  db.set_limits(kPoolLimits);
}

Service& s() {
  // Dereferencing the empty optional is undefined behaviour, so a service must be published at
  // this point.
  return *published();
}

void CloseDefaultService() {
  published().reset();
}

void set_service(Service service) {
  published() = std::move(service);
}

std::expected<void, std::string> InitDefaultService(const std::string& dsn) {
  const logger::SqlLogAdapter& log = logger::SqlLogAdapterInstance();
  const auto parsed = parse_dsn(dsn);
  auto db = open_database(parsed, log);
  if (!db) {
    log.Error(fmt::format("failed to initialize database, got error {}", db.error()));
    return std::unexpected(
        fmt::format("open mysql failed, dsn:{}, err:{}", shown_dsn(parsed, dsn), db.error()));
  }
  // The service stays local until migration succeeds; on failure it is destroyed here and whatever
  // was published before remains in place.
  Service service{dsn, std::move(*db)};
  if (auto migrated = auto_migrate_all(*service.db); !migrated) {
    return std::unexpected(fmt::format("automigrate failed, err:{}", migrated.error().text()));
  }
  config_connection_info(*service.db);
  set_service(std::move(service));
  return {};
}

}  // namespace vantro::dao
