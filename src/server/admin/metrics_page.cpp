/*
 * Builds the metrics text in one pass: metrics_page creates a TextFormat, hands it by reference to
 * one writer after another, and takes the finished text at the end. The writers read their figures
 * from the HTTP server, the worker pools, the database, the file cache and the login exchanges,
 * and keep no state between pages. The content check's pool and the file cache are conditional, so
 * their samples are missing while those features are off. Each part is read by its own call, so
 * figures of different parts need not describe the same instant.
 */
#include "server/admin/metrics_page.hpp"

#include <chrono>

#include "common/reply_memory.hpp"
#include "config/config.hpp"
#include "dao/service.hpp"
#include "metrics/process.hpp"
#include "metrics/text_format.hpp"
#include "server/content_check/check_workers.hpp"
#include "server/content_check/settings.hpp"
#include "server/help/file_cache.hpp"
#include "server/wx/exchange_stats.hpp"
#include "server/wx/exchange_workers.hpp"

namespace vantro::server::admin {

namespace {

// Lets counts of different types share one explicit conversion for gauge; integers stay exact up
// to 2^53.
double as_double(auto value) {
  return static_cast<double>(value);
}

void write_transport(metrics::TextFormat& out, const http::HttpServer& api) {
  // Read once, so the thread and queue figures of the handlers pool below come from the same call.
  const http::HttpServer::Load load = api.load();
  const http::WorkerPool& logins = wx::exchange_workers();
  out.gauge("vantro_http_connections", "Client connections open.", as_double(load.connections));
  // The Prometheus text format wants the samples of one metric in a single group, so a further
  // store belongs directly after these two, before the next gauge or family.
  out.family("vantro_body_budget_bytes", "gauge",
             "Request bodies held, in memory and in spill files, against their budgets.");
  out.sample("vantro_body_budget_bytes", {{"store", "memory"}}, load.body_bytes_in_memory);
  out.sample("vantro_body_budget_bytes", {{"store", "files"}}, load.body_bytes_in_files);
  out.gauge("vantro_reply_budget_bytes", "Memory held by replies, from rows read to bytes sent.",
            as_double(reply_memory_in_use()));
  out.family("vantro_worker_threads", "gauge", "Threads of the handler pools.");
  out.sample("vantro_worker_threads", {{"pool", "handlers"}}, load.worker_threads);
  out.sample("vantro_worker_threads", {{"pool", "logins"}}, logins.threads());
  // The content check's pool exists only while the check is on.
  if (contentcheck::enabled()) {
    out.sample("vantro_worker_threads", {{"pool", "content_check"}},
               contentcheck::check_workers().threads());
  }
  out.family("vantro_worker_queued", "gauge", "Handlers waiting for a thread of their pool.");
  out.sample("vantro_worker_queued", {{"pool", "handlers"}}, load.worker_queued);
  out.sample("vantro_worker_queued", {{"pool", "logins"}}, logins.queued());
  // Guarded a second time because threads and queued are separate families, each with its own
  // sample per pool; check_workers() is reached only with the check on.
  if (contentcheck::enabled()) {
    out.sample("vantro_worker_queued", {{"pool", "content_check"}},
               contentcheck::check_workers().queued());
  }
}

void write_database(metrics::TextFormat& out) {
  // One result feeds all the database families below, so the in_use and idle samples belong to the
  // same reading of the pool.
  const dao::Database::PoolStats pool = dao::db().pool_stats();
  out.family("vantro_db_connections", "gauge", "Pooled database connections by state.");
  out.sample("vantro_db_connections", {{"state", "in_use"}}, pool.in_use);
  out.sample("vantro_db_connections", {{"state", "idle"}}, pool.idle);
  out.gauge("vantro_db_waiting", "Statements waiting for a free connection now.",
            as_double(pool.waiting));
  out.counter("vantro_db_waits_total", "Statements that waited for a free connection.",
              pool.waits);
  out.family("vantro_db_wait_seconds_total", "counter",
             "Time statements spent waiting for a free connection.");
  // The conversion to duration<double> keeps the fraction: 1500 ms of waiting is written as 1.5
  // seconds. The empty label list makes this the family's single, unlabelled sample.
  out.sample("vantro_db_wait_seconds_total", {},
             std::chrono::duration<double>(pool.wait_time).count());
  out.counter("vantro_db_wait_timeouts_total",
              "Statements that found no free connection within the wait limit.",
              pool.wait_timeouts);
  out.family("vantro_db_statements_total", "counter", "Statements run, by outcome.");
  out.sample("vantro_db_statements_total", {{"outcome", "ok"}}, pool.statements_ok);
  out.sample("vantro_db_statements_total", {{"outcome", "error"}}, pool.statements_failed);
}

// Only a process with the cache on has one: asking would make it.
void write_file_cache(metrics::TextFormat& out) {
  if (!config::FileCacheEnable) return;
  const help::FileCache::Stats cache = help::fileCache().stats();
  out.gauge("vantro_file_cache_bytes", "Content held by the file cache.",
            as_double(cache.content_bytes));
  out.gauge("vantro_file_cache_entries", "Files held by the file cache.", as_double(cache.entries));
  out.counter("vantro_file_cache_hits_total", "Downloads found in the file cache.", cache.hits);
  out.counter("vantro_file_cache_misses_total", "Downloads not found in the file cache.",
              cache.misses);
}

void write_logins(metrics::TextFormat& out) {
  const wx::ExchangeStats exchanges = wx::exchange_stats();
  out.gauge("vantro_login_exchanges_in_flight", "Code-to-session exchanges in progress.",
            as_double(exchanges.in_flight));
  out.counter("vantro_login_exchanges_failed_total",
              "Code-to-session exchanges that gave no OpenID.", exchanges.failed);
}

}  // namespace

std::string metrics_page(const http::HttpServer& api) {
  metrics::TextFormat out;
  // The API server's request figures go first and the process figures last; both are written by
  // code outside this namespace into the same out, which is why take() has to wait until after
  // them.
  api.engine().request_metrics().write(out);
  write_transport(out, api);
  write_database(out);
  write_file_cache(out);
  write_logins(out);
  metrics::write_process_metrics(out);
  return out.take();
}

}  // namespace vantro::server::admin
