/*
 * Checks three text helpers behind the request log with tables of inputs and exact outputs: the
 * log line, the quoting of paths and the choice of a client address. They are called directly,
 * without an engine or a server. Only the log line depends on outside state, the process's time
 * zone, which its fixture fixes first.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "http/client_ip.hpp"
#include "http/quote.hpp"
#include "http/request_logger.hpp"

namespace vantro::http {
namespace {

class RequestLogLine : public ::testing::Test {
 protected:
  // The expected times are local ones, so the zone is forced over any existing TZ, and tzset makes
  // the C library take it up.
  void SetUp() override {
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
  }
};

// 2024-05-01 13:07:09 in Shanghai.
const Time kFinished = from_unix_seconds(1714540029);

TEST_F(RequestLogLine, HasTheFixedLayout) {
  // Entries hold only a pointer to this vector, so it must outlive the cases; nullptr means no
  // error lines.
  const std::vector<std::string> errors = {"json: unsupported value", "second"};
  struct Case {
    RequestLogEntry entry;
    std::string line;
  };
  // Columns are padded by characters, not bytes: "850µs" counts as five although µ takes two
  // bytes. From a minute up the fraction is dropped, so 61.5 s becomes "1m1s".
  const std::vector<Case> cases = {
      {{kFinished, 200, std::chrono::nanoseconds(1234567), "127.0.0.1", "GET", "/api/post/",
        nullptr},
       "[VANTRO] 2024/05/01 - 13:07:09 | 200 |    1.234567ms |       127.0.0.1 | GET      "
       "\"/api/post/\"\n"},
      {{kFinished, 404, std::chrono::microseconds(850), "2001:db8::1", "DELETE", "/a b?x=\"1\"",
        &errors},
       "[VANTRO] 2024/05/01 - 13:07:09 | 404 |         850µs |     2001:db8::1 | DELETE   "
       "\"/a b?x=\\\"1\\\"\"\nError #01: json: unsupported value\nError #02: second\n"},
      {{kFinished, 500, std::chrono::seconds(61) + std::chrono::milliseconds(500), "203.0.113.200",
        "OPTIONS", "/", nullptr},
       "[VANTRO] 2024/05/01 - 13:07:09 | 500 |          1m1s |   203.0.113.200 | OPTIONS  "
       "\"/\"\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_request_log_line(c.entry), c.line);
}

TEST(Quote, EscapesLikeASourceLiteral) {
  struct Case {
    std::string text, quoted;
  };
  const std::vector<Case> cases = {
      {"/api/post/", "\"/api/post/\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\r\t\x01\x7f", "\"\\n\\r\\t\\x01\\x7f\""},
      {"/路径/é", "\"/路径/é\""},
      {"\xff\xc3", "\"\\xff\\xc3\""},
      {"a\u00a0b\u2028", "\"a\\u00a0b\\u2028\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quote(c.text), c.quoted) << c.text;
}

TEST(ClientIp, LeftmostValidAddressOfAForwardingHeader) {
  struct Case {
    std::string header, ip;
  };
  const std::vector<Case> cases = {
      {"1.2.3.4", "1.2.3.4"},
      {" 1.2.3.4 , 10.0.0.1", "1.2.3.4"},
      {"unknown, 10.0.0.1", "10.0.0.1"},
      {"2001:db8::1,1.1.1.1", "2001:db8::1"},
      {"fe80::1%eth0", ""},
      {"999.1.1.1, nonsense", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(leftmost_valid_ip(c.header), c.ip) << c.header;
}

}  // namespace
}  // namespace vantro::http
