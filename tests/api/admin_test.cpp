// The admin listener of the real server: health, readiness as the database and a graceful
// stop change it, and the figures in the Prometheus text format moving with the requests.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <regex>
#include <thread>

#include "api/api_fixture.hpp"
#include "unit/dao/cutting_proxy.hpp"

namespace vantro::testing {
namespace {

using namespace std::chrono_literals;

// The value of one sample ("name{labels}") of a metrics page; -1 when it is absent.
double sample_value(const std::string& page, const std::string& sample) {
  // The trailing space ends the sample's name, so a longer name that starts the same does not
  // match.
  const std::string head = sample + " ";
  for (std::size_t at = page.find(head); at != std::string::npos; at = page.find(head, at + 1)) {
    // A sample must start its line. In "# TYPE vantro_http_requests_in_flight gauge" the name is
    // also followed by a space, but the character before it is not a newline, so the search goes
    // on. std::stod stops at the end of the number and ignores the rest of the page.
    if (at == 0 || page[at - 1] == '\n') return std::stod(page.substr(at + head.size()));
  }
  // The figures checked here are not negative, so a missing sample fails even a ">= 0" check.
  return -1;
}

// What `promtool check metrics` says of the page; empty when it accepts it.
std::string promtool_complaints(const std::string& page) {
  char path[] = "/tmp/vantro-metrics-XXXXXX";
  // mkstemp creates the file and writes its unique name into path, so parallel runs do not share
  // one. The stream below reopens it by name.
  const int fd = mkstemp(path);
  if (fd < 0) return "mkstemp failed";
  ::close(fd);
  // The unnamed stream is destroyed at the end of this statement, which flushes the page to disk
  // before promtool reads it.
  std::ofstream(path) << page;
  // The echo puts the exit code last in the output. A promtool that is not installed gives rc=127
  // and so counts as a complaint too.
  const std::string said = run_command(fmt::format("promtool check metrics < {} 2>&1; echo rc=$?", path));
  std::remove(path);
  return said.ends_with("rc=0\n") ? std::string() : said;
}

// Gives each test its own database and server. The server reaches the database only through the
// relay, so a test can cut that link without touching the database itself.
class AdminTest : public ::testing::Test {
 protected:
  AdminTest()
      : admin_port_(ServerProcess::free_port()),
        server_([this] {
          ServerSettings settings;
          settings.dsn = database_.dsn_through(relay_.port());
          settings.jwt_key = kApiTokenKey;
          settings.environment["VANTRO_ADMIN_LISTEN_ADDRESS"] =
              fmt::format("127.0.0.1:{}", admin_port_);
          return settings;
        }()) {
    // The test process signs tokens with the server's key, which lets token_for work without a
    // login.
    middleware::jwt::set_signing_key(std::string(kApiTokenKey));
  }

  HttpResponse admin_get(const std::string& path) {
    HttpClient http(admin_port_);
    return http.get(path);
  }

  // The declaration order matters: members are built from top to bottom, and the lambda that
  // configures server_ reads the three above it. Destruction runs the other way, so the server
  // goes before its relay and database.
  TestDatabase database_;
  CuttingProxy relay_{mariadb_port()};
  std::uint16_t admin_port_;
  ServerProcess server_;
};

TEST_F(AdminTest, HealthAndReadinessAnswerInPlainText) {
  const HttpResponse health = admin_get("/healthz");
  EXPECT_EQ(health.status, 200u);
  EXPECT_EQ(health.body, "ok");
  const HttpResponse ready = admin_get("/readyz");
  EXPECT_EQ(ready.status, 200u);
  EXPECT_EQ(ready.body, "ready");
  // Only the three routes, and none of the API's.
  EXPECT_EQ(admin_get("/api/roles/all").status, 404u);
}

TEST_F(AdminTest, NotReadyWhileTheDatabaseIsUnreachableAndReadyAgainAfter) {
  relay_.stop_forwarding();
  const auto start = std::chrono::steady_clock::now();
  const HttpResponse cut = admin_get("/readyz");
  EXPECT_EQ(cut.status, 503u);
  EXPECT_NE(cut.body.find("database"), std::string::npos) << cut.body;
  EXPECT_EQ(cut.body.find('\n'), std::string::npos) << cut.body;
  // With the link cut, the probe has to give up by itself; a readiness check that hung would be of
  // no use to its caller.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  // Liveness does not depend on the database, so an outage makes the server unready but not
  // unhealthy.
  EXPECT_EQ(admin_get("/healthz").status, 200u);

  relay_.resume_forwarding();
  // The probe's connection may need a moment to be made again.
  HttpResponse again;
  for (int i = 0; i < 10 && again.status != 200; ++i) again = admin_get("/readyz");
  EXPECT_EQ(again.status, 200u) << again.body;
}

TEST_F(AdminTest, AfterSigtermReadinessFailsAtOnceWhileARequestFinishes) {
  // A request whose body is still coming keeps the server in its grace period.
  const int api = ::socket(AF_INET, SOCK_STREAM, 0);
  // A raw socket is used because the request must stay unfinished: the head promises 100 bytes of
  // body, and only the single "{" is sent.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server_.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(api, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string head = fmt::format(
      "POST /api/chat_records/ HTTP/1.1\r\nHost: x\r\nAuthorization: {}\r\n"
      "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n{{",
      token_for(1));
  ASSERT_EQ(::send(api, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  // Leaves time for the server to take up the request before the signal, as otherwise it could
  // stop with nothing in progress.
  std::this_thread::sleep_for(200ms);

  server_.send_signal(SIGTERM);
  HttpResponse ready;
  // The signal is handled asynchronously, so the first polls may still see the old answer. Up to
  // 20 polls with 20 ms pauses allow about 400 ms plus the requests themselves.
  for (int i = 0; i < 20 && ready.status != 503; ++i) {
    ready = admin_get("/readyz");
    if (ready.status != 503) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(ready.status, 503u);
  EXPECT_EQ(ready.body, "stopping");
  EXPECT_EQ(admin_get("/healthz").status, 200u);
  // Still running here means that the 503 came from within the grace period.
  EXPECT_TRUE(server_.running());

  ::close(api);
  // Closing the unfinished request leaves the server nothing to wait for, and it must then end
  // with exit code 0.
  EXPECT_EQ(server_.wait_exit(15s), 0);
}

TEST_F(AdminTest, TheFiguresAreValidPrometheusTextAndMoveWithTheRequests) {
  HttpClient http(server_.port());
  const auto roles = [&] { return http.get("/api/roles/all", authorization(token_for(1))); };
  ASSERT_EQ(envelope_of(roles()).status, 200);

  const HttpResponse first = admin_get("/metrics");
  ASSERT_EQ(first.status, 200u);
  EXPECT_EQ(first.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(promtool_complaints(first.body), "");

  const std::string ok_roles =
      R"(vantro_http_requests_total{route="/api/roles/all",method="GET",status="200"})";
  const std::string envelope_roles =
      R"(vantro_http_replies_total{route="/api/roles/all",method="GET",envelope_status="200"})";
  const std::string latency_roles =
      R"(vantro_http_request_duration_seconds_count{route="/api/roles/all",method="GET"})";
  const std::string not_found =
      R"(vantro_http_requests_total{route="unmatched",method="GET",status="404"})";
  // Later checks are relative to this value: the three calls between the two readings must add
  // exactly 3 to the requests, the replies and the latency count.
  const double before = sample_value(first.body, ok_roles);
  EXPECT_GE(before, 1);
  for (int i = 0; i < 3; ++i) roles();
  http.get("/no/such/path/12345");
  http.get("/another/unknown/path");

  const std::string page = admin_get("/metrics").body;
  EXPECT_EQ(sample_value(page, ok_roles), before + 3);
  EXPECT_EQ(sample_value(page, envelope_roles), before + 3);
  EXPECT_EQ(sample_value(page, latency_roles), before + 3);
  // Two different unknown paths land in one "unmatched" series. The exact 2 holds because the
  // server is new for this test.
  EXPECT_EQ(sample_value(page, not_found), 2);
  // Raw paths never label a series.
  EXPECT_EQ(page.find("/no/such/path"), std::string::npos);
  EXPECT_GE(sample_value(page, R"(vantro_db_statements_total{outcome="ok"})"), before + 3);
  EXPECT_GE(sample_value(page, R"(vantro_db_connections{state="idle"})"), 1);
  EXPECT_GE(sample_value(page, R"(vantro_worker_threads{pool="handlers"})"), 1);
  // Exactly 0, so the request that reads the metrics page must not count itself.
  EXPECT_EQ(sample_value(page, "vantro_http_requests_in_flight"), 0);
  for (const char* figure :
       {"process_resident_memory_bytes", "process_cpu_seconds_total", "process_open_fds",
        "process_start_time_seconds", R"(vantro_body_budget_bytes{store="memory"})",
        "vantro_reply_budget_bytes", "vantro_login_exchanges_failed_total",
        R"(vantro_worker_queued{pool="logins"})", "vantro_db_waits_total"}) {
    // An absent sample reads as -1, so this checks that the figure is present even when its value
    // is 0.
    EXPECT_GE(sample_value(page, figure), 0) << figure;
  }
  // A start time in Unix seconds passes this, whereas an uptime would not.
  EXPECT_GT(sample_value(page, "process_start_time_seconds"), 1.7e9);
  EXPECT_EQ(promtool_complaints(page), "");
}

// Uses no fixture, since these servers must fail to start. The first value has no host and colon;
// the second is well formed, but its port is held by a listening socket until both rounds are
// over.
TEST(AdminStartTest, AMalformedOrTakenAddressStopsTheStart) {
  TestDatabase database;
  const std::uint16_t taken = ServerProcess::free_port();
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(taken);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  for (const std::string& value : {std::string("9102"), fmt::format("127.0.0.1:{}", taken)}) {
    ServerSettings settings;
    settings.dsn = database.dsn();
    // The server never gets as far as listening, so waiting for that would be pointless; the exit
    // code and the log are checked instead.
    settings.wait_until_listening = false;
    settings.environment["VANTRO_ADMIN_LISTEN_ADDRESS"] = value;
    ServerProcess server(settings);
    EXPECT_EQ(server.wait_exit(), 1) << value;
    EXPECT_NE(server.log().find("listen tcp " + value), std::string::npos) << server.log();
  }
  ::close(holder);
}

}  // namespace
}  // namespace vantro::testing
