// The statements-only side of the API benchmark: the statements of one endpoint, run on the
// service's own pool (same limits, same prepared-statement cache) from many threads, with the
// statement log silent. Its throughput is what the endpoint could reach if HTTP, JSON, the
// token and the log cost nothing.
//   bench_api_statements DSN THREADS SECONDS login OPEN_ID_PREFIX USERS
//   bench_api_statements DSN THREADS SECONDS roles
//   bench_api_statements DSN THREADS SECONDS chat_records USER_ID START_TIME STOP_TIME
//   bench_api_statements DSN THREADS SECONDS chat_upload USER_ID ROLE_ID
//   bench_api_statements DSN THREADS SECONDS post_list USER_ID START_TIME STOP_TIME ROLE_ID
//   bench_api_statements DSN THREADS SECONDS like USER_ID FIRST_POST_ID POSTS
//   bench_api_statements DSN THREADS SECONDS comments POST_ID
//   bench_api_statements DSN THREADS SECONDS file_download FILE_ID
//   bench_api_statements DSN THREADS SECONDS file_upload USER_ID BYTES
// Prints "warmed up" after a short warm-up and starts the measured run when a line arrives on
// standard input (so that the caller can read the database's counters in between); prints one
// line when it ends: requests/s, p50 ms, p99 ms, requests, failures, and per request the CPU
// microseconds and the context switches of this process.
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dao/dsn.hpp"
#include "dao/service.hpp"
#include "endpoint_statements.hpp"
#include "load_loop.hpp"
#include "logger/leveled_logger.hpp"
#include "logger/sql_log_adapter.hpp"

using namespace vantro;

namespace {

// Fills every connection's statement cache before the measured run.
constexpr std::chrono::milliseconds kWarmUp{1000};

constexpr std::string_view kUsage =
    "usage: {0} DSN THREADS SECONDS login OPEN_ID_PREFIX USERS\n"
    "       {0} DSN THREADS SECONDS roles\n"
    "       {0} DSN THREADS SECONDS chat_records USER_ID START_TIME STOP_TIME\n"
    "       {0} DSN THREADS SECONDS chat_upload USER_ID ROLE_ID\n"
    "       {0} DSN THREADS SECONDS post_list USER_ID START_TIME STOP_TIME ROLE_ID\n"
    "       {0} DSN THREADS SECONDS like USER_ID FIRST_POST_ID POSTS\n"
    "       {0} DSN THREADS SECONDS comments POST_ID\n"
    "       {0} DSN THREADS SECONDS file_download FILE_ID\n"
    "       {0} DSN THREADS SECONDS file_upload USER_ID BYTES\n";

// The message of bench/api/chat_upload.lua.
constexpr std::string_view kChatUploadMessage = "今天过得怎么样？我们去海边散步吧，听说日落很美。";

// An adapter at the silent level, which writes no statement, over a logger writing to
// /dev/null should anything get past it.
const logger::SqlLogAdapter& silent_statement_log() {
  static logger::LeveledLogger sink(logger::MyFormatter{.for_sql = true},
                                    logger::LogFile::open("/dev/null").value(), logger::kPanic);
  static const logger::SqlLogAdapter adapter = logger::SqlLogAdapter::NewSqlLogAdapter(
      sink, logger::SqlLogConfig{.LogLevel = logger::kSilent});
  return adapter;
}

// Opens the pool with the service's limits and publishes it for the data-access functions.
std::optional<std::string> open_service(const std::string& dsn_text) {
  const auto dsn = dao::parse_dsn(dsn_text);
  if (!dsn) return dsn.error();
  auto db = dao::Database::open(*dsn, silent_statement_log());
  if (!db) return db.error().text();
  dao::config_connection_info(**db);
  dao::set_service(dao::Service{dsn_text, std::move(*db)});
  return std::nullopt;
}

// Logins spread over USERS existing users: each thread walks the OpenIDs from its own offset.
bench::Request login_request(std::string prefix, unsigned users, unsigned threads) {
  const unsigned stride = std::max(1u, users / threads);
  return [prefix = std::move(prefix), users, stride](unsigned thread, std::uint64_t sequence) {
    const auto user = (thread * stride + sequence) % users;
    return bench::login_statements(prefix + std::to_string(user));
  };
}

// Likes and unlikes in turn, each thread walking POSTS post ids from its own offset, as
// bench/api/like.lua does: a like of a post, then its unlike, then the next post.
bench::Request like_request(std::int32_t user_id, std::uint64_t first_post, unsigned posts,
                            unsigned threads) {
  const unsigned stride = std::max(1u, posts / threads);
  return [=](unsigned thread, std::uint64_t sequence) {
    const std::uint64_t post = first_post + (thread * stride + sequence / 2) % posts;
    return bench::like_statements(user_id, post, sequence % 2 == 0);
  };
}

// Uploads of BYTES bytes, each under a new id: this process's id, then a running number.
bench::Request upload_request(std::int32_t user_id, std::size_t bytes) {
  auto content = std::make_shared<const std::string>(bytes, 'u');
  auto next = std::make_shared<std::atomic<std::uint64_t>>(0);
  const auto process = static_cast<unsigned>(::getpid());
  return [=](unsigned, std::uint64_t) {
    return bench::file_upload_statements(fmt::format("{:08x}{:024x}", process, (*next)++), user_id,
                                         *content);
  };
}

// The request of the endpoint named on the command line, or nothing when the arguments do
// not fit.
std::optional<bench::Request> request_of(int argc, char** argv, unsigned threads) {
  const std::string_view endpoint = argv[4];
  if (endpoint == "login" && argc == 7) {
    const auto users = static_cast<unsigned>(std::stoul(argv[6]));
    if (users == 0) return std::nullopt;
    return login_request(argv[5], users, threads);
  }
  if (endpoint == "roles" && argc == 5) {
    return [](unsigned, std::uint64_t) { return bench::all_roles_statements(); };
  }
  if (endpoint == "chat_records" && argc == 8) {
    const auto user_id = static_cast<std::int32_t>(std::stol(argv[5]));
    const auto start = parse_local_datetime(argv[6]);
    const auto stop = parse_local_datetime(argv[7]);
    if (!start || !stop) return std::nullopt;
    return [=](unsigned, std::uint64_t) {
      return bench::chat_history_statements(user_id, *start, *stop);
    };
  }
  if (endpoint == "chat_upload" && argc == 7) {
    const auto user_id = static_cast<std::int32_t>(std::stol(argv[5]));
    const auto role_id = static_cast<std::int32_t>(std::stol(argv[6]));
    return [=](unsigned, std::uint64_t) {
      return bench::chat_upload_statements(user_id, role_id, kChatUploadMessage);
    };
  }
  if (endpoint == "post_list" && argc == 9) {
    const auto user_id = static_cast<std::int32_t>(std::stol(argv[5]));
    const auto start = parse_local_datetime(argv[6]);
    const auto stop = parse_local_datetime(argv[7]);
    const auto role_id = static_cast<std::int32_t>(std::stol(argv[8]));
    if (!start || !stop) return std::nullopt;
    return [=](unsigned, std::uint64_t) {
      return bench::post_list_statements(user_id, *start, *stop, role_id);
    };
  }
  if (endpoint == "like" && argc == 8) {
    const auto posts = static_cast<unsigned>(std::stoul(argv[7]));
    if (posts == 0) return std::nullopt;
    return like_request(static_cast<std::int32_t>(std::stol(argv[5])), std::stoull(argv[6]), posts,
                        threads);
  }
  if (endpoint == "comments" && argc == 6) {
    const std::uint64_t post_id = std::stoull(argv[5]);
    return [=](unsigned, std::uint64_t) { return bench::comment_list_statements(post_id); };
  }
  if (endpoint == "file_download" && argc == 6) {
    return [id = std::string(argv[5])](unsigned, std::uint64_t) {
      return bench::file_download_statements(id);
    };
  }
  if (endpoint == "file_upload" && argc == 7) {
    return upload_request(static_cast<std::int32_t>(std::stol(argv[5])), std::stoul(argv[6]));
  }
  return std::nullopt;
}

double milliseconds(std::chrono::nanoseconds latency) {
  return std::chrono::duration<double, std::milli>(latency).count();
}

// What the whole process has spent so far: user and system CPU time, context switches.
struct ProcessCost {
  std::chrono::microseconds cpu{0};
  long context_switches = 0;
};

ProcessCost process_cost() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto of = [](const timeval& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
  };
  return {of(usage.ru_utime) + of(usage.ru_stime), usage.ru_nvcsw + usage.ru_nivcsw};
}

double per_request(double total, std::uint64_t requests) {
  return total / static_cast<double>(std::max<std::uint64_t>(requests, 1));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    fmt::print(stderr, fmt::runtime(kUsage), argv[0]);
    return 2;
  }
  const auto threads = static_cast<unsigned>(std::stoul(argv[2]));
  const std::chrono::seconds duration{std::stol(argv[3])};
  const auto request = request_of(argc, argv, threads);
  if (!request || threads == 0) {
    fmt::print(stderr, fmt::runtime(kUsage), argv[0]);
    return 2;
  }
  if (const auto failed = open_service(argv[1])) {
    fmt::print(stderr, "cannot open the database: {}\n", *failed);
    return 1;
  }
  bench::run_load(threads, kWarmUp, *request);
  fmt::print("warmed up\n");
  std::fflush(stdout);
  std::string go;
  std::getline(std::cin, go);
  const ProcessCost before = process_cost();
  const bench::LoadFigures figures = bench::run_load(threads, duration, *request);
  const ProcessCost after = process_cost();
  fmt::print("{:.0f} {:.3f} {:.3f} {} {} {:.0f} {:.1f}\n", figures.requests_per_second,
             milliseconds(figures.p50), milliseconds(figures.p99), figures.requests,
             figures.failures,
             per_request(static_cast<double>((after.cpu - before.cpu).count()), figures.requests),
             per_request(static_cast<double>(after.context_switches - before.context_switches),
                         figures.requests));
  return figures.failures == 0 ? 0 : 1;
}
