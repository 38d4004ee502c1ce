// The real binary serving, and failing to serve: HTTPS on its port, the answer to plain HTTP
// there, listener failures, and the start-up notices in the log.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/http_client.hpp"
#include "support/server_process.hpp"
#include "support/test_database.hpp"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using vantro::testing::HttpClient;
using vantro::testing::HttpResponse;
using vantro::testing::ServerProcess;
using vantro::testing::ServerSettings;
using vantro::testing::TestDatabase;

// "[SERVER] [2024-05-01 13:07:09] [<level>] <message>\r\n", as a pattern.
std::string server_line(std::string_view level, std::string_view message) {
  return fmt::format(R"(\[SERVER\] \[\d{{4}}-\d\d-\d\d \d\d:\d\d:\d\d\] \[{}\] {}\r\n)", level,
                     message);
}

// The lines of `text`, each with its line end.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    if (end == std::string::npos) end = text.size() - 1;
    lines.push_back(text.substr(start, end + 1 - start));
  }
  return lines;
}

// The warning of a server whose token gate is off.
constexpr std::string_view kGateOff =
    "JWT is off: every caller is unidentified or the default user";

bool matches(const std::string& line, const std::string& pattern) {
  return std::regex_match(line, std::regex(pattern));
}

// A listening socket on a free loopback port, held for the length of a test.
class TakenPort {
 public:
  TakenPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 1) != 0) {
      throw std::runtime_error("could not take a port");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~TakenPort() { ::close(fd_); }
  TakenPort(const TakenPort&) = delete;
  TakenPort& operator=(const TakenPort&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

class ServerStartTest : public ::testing::Test {
 protected:
  // The test database, with TLS on or off and the other settings at their test values.
  ServerSettings settings(bool tls) const {
    ServerSettings settings;
    settings.dsn = database_.dsn();
    settings.tls = tls;
    return settings;
  }

  TestDatabase database_;
};

TEST_F(ServerStartTest, ServesHttpsAndAnswersPlainHttpWith400) {
  ServerProcess server(settings(/*tls=*/true));

  HttpClient client(server.port(), /*tls=*/true);
  const HttpResponse not_found = client.get("/nothing");
  EXPECT_EQ(not_found.status, 404u);
  EXPECT_EQ(not_found.body, "404 page not found");
  EXPECT_THAT(not_found.header("Content-Type"), ::testing::StartsWith("text/plain"));
  EXPECT_FALSE(not_found.has_header("Strict-Transport-Security"));
  EXPECT_FALSE(not_found.has_header("Location"));

  const HttpResponse refused = client.get("/api/roles/");
  EXPECT_EQ(refused.status, 401u);
  EXPECT_EQ(refused.body, R"({"error":"Unauthorized"})");

  // The whole answer, after which the server closes the connection (well before the reader
  // gives up waiting).
  const auto sent = std::chrono::steady_clock::now();
  EXPECT_EQ(vantro::testing::send_raw(server.port(),
                                      "GET /api/roles/ HTTP/1.1\r\nHost: localhost\r\n\r\n",
                                      std::chrono::seconds(10)),
            "HTTP/1.0 400 Bad Request\r\n\r\nClient sent an HTTP request to an HTTPS server.\n");
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5));

  // Both kinds of connection leave the server serving.
  EXPECT_EQ(HttpClient(server.port(), true).get("/nothing").status, 404u);
  EXPECT_TRUE(server.running());
}

// The listener fails after the database and routes are ready: one error line, status 1.
TEST_F(ServerStartTest, ListenerFailuresEndTheProcessWithStatus1) {
  const TakenPort taken;
  const std::string taken_address = fmt::format("127.0.0.1:{}", taken.port());
  const std::string not_pem =
      (fs::temp_directory_path() / ("vantro-not-pem-" + vantro::testing::random_suffix())).string();
  std::ofstream(not_pem) << "not a certificate\n";
  struct Case {
    std::string name;
    bool tls;
    std::map<std::string, std::string> environment;
    std::string reason;  // pattern
  };
  const std::vector<Case> cases = {
      {"certificate file missing",
       true,
       {{"VANTRO_TLS_FILE_PEM", "./missing/server.pem"}},
       "open \\./missing/server\\.pem: No such file or directory"},
      {"key file missing",
       true,
       {{"VANTRO_TLS_FILE_KEY", "./missing/server.key"}},
       "open \\./missing/server\\.key: No such file or directory"},
      {"certificate file not PEM", true, {{"VANTRO_TLS_FILE_PEM", not_pem}}, "tls: .+"},
      {"port taken",
       false,
       {{"VANTRO_SERVER_LISTEN_ADDRESS", taken_address}},
       "listen tcp 127\\.0\\.0\\.1:" + std::to_string(taken.port()) +
           ": bind: Address already in use"},
      {"port taken, with TLS",
       true,
       {{"VANTRO_SERVER_LISTEN_ADDRESS", taken_address}},
       "listen tcp 127\\.0\\.0\\.1:" + std::to_string(taken.port()) +
           ": bind: Address already in use"},
  };
  for (const Case& c : cases) {
    ServerSettings failing = settings(c.tls);
    failing.environment = c.environment;
    failing.wait_until_listening = false;
    ServerProcess server(std::move(failing));
    EXPECT_EQ(server.wait_exit(), 1) << c.name;
    const std::string log = server.log();
    const std::vector<std::string> lines = lines_of(log);
    ASSERT_FALSE(lines.empty()) << c.name;
    EXPECT_TRUE(matches(lines.back(), server_line("error", "服务启动失败，错误信息:" + c.reason)))
        << c.name << "\n"
        << log;
    EXPECT_THAT(log, Not(HasSubstr("服务初始化失败"))) << c.name;
    EXPECT_EQ(server.standard_output(), "") << c.name;
  }
  fs::remove(not_pem);
}

// What the log holds before the first request: the steps that are on (and a warning when the
// token gate is off), then one notice per route with the number of steps its chain runs.
TEST_F(ServerStartTest, StartUpNoticesNameTheStepsAndEveryRoute) {
  struct Route {
    std::string method, path;
    bool on_root;
    int own_steps = 0;  // steps of the route's own group
  };
  // The route table in registration order.
  const std::vector<Route> table = {
      {"PUT", "/api/users/username", false},
      {"PUT", "/api/users/avatar_id", false},
      {"POST", "/api/users/wx/login", false, 1},  // runs on the exchange threads
      {"GET", "/api/chat_records/", false, 1},  // runs in a coroutine
      {"GET", "/api/chat_records/all", false, 1},  // runs in a coroutine
      {"POST", "/api/chat_records/", false, 1},  // runs in a coroutine
      {"GET", "/api/chat_records/exists", false},
      {"GET", "/api/post/", false, 1},  // runs in a coroutine
      {"GET", "/api/post/:post_id", false},
      {"POST", "/api/post/", false},
      {"POST", "/api/post/:post_id/like", false, 1},  // runs in a coroutine
      {"DELETE", "/api/post/:post_id/like", false, 1},  // runs in a coroutine
      {"GET", "/api/post/:post_id/comments/", false, 1},  // runs in a coroutine
      {"POST", "/api/post/:post_id/comments/", false},
      {"DELETE", "/api/post/:post_id/comments/:comment_id", false},
      {"GET", "/api/drafts/", false},
      {"POST", "/api/drafts/", false},
      {"DELETE", "/api/drafts/", false},
      {"POST", "/api/files/", false},
      {"DELETE", "/api/files/:file_id", false},
      {"GET", "/api/files/:file_id", true},
      {"GET", "/api/bluetooths/", false},
      {"POST", "/api/bluetooths/", false},
      {"DELETE", "/api/bluetooths/", false},
      {"GET", "/api/roles/all", false, 1},  // runs in a coroutine
      {"POST", "/api/roles/", false},
      {"GET", "/api/roles/", false},
  };
  struct Case {
    bool tls, jwt, cors;
  };
  for (const Case& c :
       {Case{true, true, true}, Case{true, true, false}, Case{false, false, false}}) {
    const std::string name = fmt::format("tls {} jwt {} cors {}", c.tls, c.jwt, c.cors);
    ServerSettings steps = settings(c.tls);
    steps.jwt = c.jwt;
    steps.cors = c.cors;
    ServerProcess server(std::move(steps));
    const std::vector<std::string> lines = lines_of(server.log());

    std::vector<std::string> steps_on;
    int gate_off_warnings = 0;
    std::vector<std::size_t> route_lines;  // indexes into `lines`
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (matches(lines[i], server_line("warning", kGateOff))) {
        ++gate_off_warnings;
        EXPECT_TRUE(route_lines.empty()) << name << ": the warning after a route";
      }
      for (const char* step : {"TLS", "JWT", "CORS"}) {
        if (matches(lines[i], server_line("info", std::string("use ") + step))) {
          steps_on.push_back(step);
          EXPECT_TRUE(route_lines.empty()) << name << ": a step after a route: " << lines[i];
        }
      }
      if (lines[i].find("-->") != std::string::npos) route_lines.push_back(i);
    }
    std::vector<std::string> expected_steps;
    if (c.tls) expected_steps.push_back("TLS");
    if (c.jwt) expected_steps.push_back("JWT");
    if (c.cors) expected_steps.push_back("CORS");
    EXPECT_EQ(steps_on, expected_steps) << name;
    EXPECT_EQ(gate_off_warnings, c.jwt ? 0 : 1) << name;

    // Every route notice names a route of the table, in the table's order, once, with the
    // request logger, crash recovery, the steps of its groups and its handler.
    const int engine_steps = 2 + (c.tls ? 1 : 0);
    const int group_steps = (c.jwt ? 1 : 0) + (c.cors ? 1 : 0);
    std::size_t next = 0;
    for (std::size_t index : route_lines) {
      const std::string& line = lines[index];
      bool found = false;
      while (!found && next < table.size()) {
        const Route& route = table[next++];
        const std::string pattern =
            fmt::format(R"(.*\b{} +{} +--> .* \({} handlers\)\r?\n)", route.method,
                        std::regex_replace(route.path, std::regex(R"([./])"), R"(\$&)"),
                        engine_steps + (route.on_root ? 0 : group_steps) + route.own_steps + 1);
        found = matches(line, pattern);
      }
      EXPECT_TRUE(found) << name << ": not in the table, or out of its order: " << line;
    }
    EXPECT_FALSE(route_lines.empty()) << name;
  }
}

}  // namespace
