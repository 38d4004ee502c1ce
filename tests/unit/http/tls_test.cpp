// HTTPS with a self-signed certificate made for the test, and listener failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "running_server.hpp"

namespace vantro::http {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A key and self-signed certificate in a folder of the test's own.
class Certificate {
 public:
  // The process id in the folder name keeps test processes that run side by side from writing over
  // each other's files.
  Certificate() : dir_(fs::temp_directory_path() / ("vantro-tls-" + std::to_string(::getpid()))) {
    fs::create_directories(dir_);
    // No step of this command may wait for input: -subj answers the questions about the subject,
    // and -nodes leaves the key unencrypted, so it can be loaded without a passphrase.
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost -keyout " +
        key().string() + " -out " + pem().string() + " 2>/dev/null";
    // The shell's status is nonzero both when openssl is not installed and when it fails, so
    // either ends the set-up here.
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl failed");
  }
  ~Certificate() { fs::remove_all(dir_); }
  fs::path pem() const { return dir_ / "server.pem"; }
  fs::path key() const { return dir_ / "server.key"; }
  fs::path dir() const { return dir_; }
  TlsFiles files() const { return {pem().string(), key().string()}; }

 private:
  fs::path dir_;
};

// Making an RSA key is slow, so one certificate serves the whole suite, while each test gets its
// own log, engine and server.
class TlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certificate_ = new Certificate(); }
  static void TearDownTestSuite() { delete certificate_; }

  // The sink comes from log_, so log_ has to be declared before engine_. Destruction runs the
  // other way: the server goes first, then the engine it refers to, then the log.
  TlsTest() : engine_(Engine::with_default_steps(log_.sink())) {
    engine_->GET(
        "/hello",
        [](Context& c) { c.text(beast_http::status::ok, c.is_tls() ? "over tls" : "plain"); },
        "hello");
    server_.emplace(*engine_, certificate_->files());
  }

  // A pointer ties the certificate's life to the suite's set-up and tear-down instead of to static
  // initialization, where a failing openssl could not be reported as a test failure.
  static Certificate* certificate_;
  CapturedLog log_;
  std::unique_ptr<Engine> engine_;
  std::optional<RunningServer> server_;
};

Certificate* TlsTest::certificate_ = nullptr;

// The suite that a client offering `suites` (TLS 1.2 names) up to `max_version` agrees on
// with the server, or "refused".
std::string negotiated_suite(std::uint16_t port, int max_version, const std::string& suites) {
  boost::asio::io_context io;
  boost::asio::ssl::context context(boost::asio::ssl::context::tls_client);
  // TLS 1.3 suites are not governed by the cipher list set below, so a case about named suites has
  // to cap the version at TLS 1.2.
  SSL_CTX_set_max_proto_version(context.native_handle(), max_version);
  if (!suites.empty()) SSL_CTX_set_cipher_list(context.native_handle(), suites.c_str());
  boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream(io, context);
  // This overload throws, so a server that cannot be reached fails the test instead of passing for
  // "refused".
  stream.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port});
  boost::system::error_code ec;
  // No verify mode is set on the context, so the self-signed certificate does not fail the
  // handshake.
  stream.handshake(boost::asio::ssl::stream_base::client, ec);
  if (ec) return "refused";
  return SSL_get_cipher_name(stream.native_handle());
}

TEST_F(TlsTest, HttpsIsServedWithoutExtraSecurityHeaders) {
  testing::HttpClient https(server_->port(), /*tls=*/true);
  const auto first = https.get("/hello");
  EXPECT_EQ(first.status, 200u);
  EXPECT_EQ(first.body, "over tls");
  std::vector<std::string> names;
  for (const auto& [name, value] : first.headers) names.push_back(name);
  // The matcher wants exactly these three names in any order, so one added header fails the test.
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("Content-Type", "Content-Length", "Date"));
  EXPECT_EQ(https.get("/hello").status, 200u);
  EXPECT_EQ(https.connections_opened(), 1);
  EXPECT_EQ(https.get("/missing").status, 404u);
}

TEST_F(TlsTest, PlainHttpToTheTlsPortGetsTheFixedAnswerAndIsClosed) {
  const std::string answer =
      testing::send_raw(server_->port(), "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  // The expected text has a blank line straight after the status line: this answer carries no
  // headers.
  EXPECT_EQ(answer,
            "HTTP/1.0 400 Bad Request\r\n\r\nClient sent an HTTP request to an HTTPS server.\n");
  // The request names a registered route, yet it must leave no line in the request log.
  EXPECT_TRUE(log_.request_lines().empty());
}

TEST_F(TlsTest, FailedHandshakesAreReportedOnStandardError) {
  ::testing::internal::CaptureStderr();
  // A handshake record whose content is not a client hello.
  testing::send_raw(server_->port(), std::string("\x16\x03\x01\x00\x05hello", 10));
  const std::string report = ::testing::internal::GetCapturedStderr();
  static const std::regex line(
      R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d http: TLS handshake error from 127\.0\.0\.1:\d+: .+\n)");
  // regex_match has to cover the whole capture and "." does not match a line feed, so a second
  // line would fail too.
  EXPECT_TRUE(std::regex_match(report, line)) << report;
}

TEST_F(TlsTest, AKeptAliveConnectionOutlivesTheHandshakeTimeout) {
  using namespace std::chrono_literals;
  RunningServer quick(*engine_, certificate_->files(), Timeouts{.tls_handshake = 200ms});
  testing::HttpClient https(quick.port(), /*tls=*/true);
  EXPECT_EQ(https.get("/hello").status, 200u);
  // The wait is twice the 200ms handshake limit, so a handshake timer left running would have
  // closed the connection by now. The count of one below rules out a silent reconnect.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(https.get("/hello").status, 200u);
  EXPECT_EQ(https.connections_opened(), 1);
}

TEST_F(TlsTest, OnlyForwardSecretAeadSuitesInTheServersOrder) {
  struct Case {
    int max_version;
    std::string client_suites, agreed;
  };
  // Security level 0 lets the client offer old suites, so that only the server refuses them.
  const std::vector<Case> cases = {
      {TLS1_2_VERSION, "AES128-SHA:@SECLEVEL=0", "refused"},  // RSA key exchange, CBC
      {TLS1_2_VERSION, "AES128-GCM-SHA256:@SECLEVEL=0", "refused"},
      {TLS1_2_VERSION, "ECDHE-RSA-AES128-SHA:@SECLEVEL=0", "refused"},
      {TLS1_2_VERSION, "DHE-RSA-AES128-GCM-SHA256:@SECLEVEL=0", "refused"},
      {TLS1_2_VERSION, "ECDHE-RSA-CHACHA20-POLY1305:ECDHE-RSA-AES128-GCM-SHA256",
       "ECDHE-RSA-AES128-GCM-SHA256"},
      {TLS1_2_VERSION, "ECDHE-RSA-CHACHA20-POLY1305", "ECDHE-RSA-CHACHA20-POLY1305"},
      {TLS1_2_VERSION, "", "ECDHE-RSA-AES128-GCM-SHA256"},
      {TLS1_3_VERSION, "", "TLS_AES_256_GCM_SHA384"},
  };
  // The fifth case shows whose order wins: the client lists CHACHA20 first, but AES128-GCM is
  // agreed. The sixth shows that CHACHA20 is accepted when offered alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.client_suites);
    EXPECT_EQ(negotiated_suite(server_->port(), c.max_version, c.client_suites), c.agreed);
  }
}

TEST_F(TlsTest, ListenFailuresAreReturned) {
  Engine engine([](std::string_view) {});
  HttpServer missing(engine);
  // The key path is a real one, so the certificate path alone can cause the error.
  const auto no_file = missing.listen(
      "127.0.0.1:0", TlsFiles{"/nonexistent/server.pem", certificate_->key().string()});
  ASSERT_FALSE(no_file);
  EXPECT_EQ(no_file.error(), "open /nonexistent/server.pem: No such file or directory");

  const fs::path garbage = certificate_->dir() / "garbage.pem";
  // The temporary stream is closed at the end of this statement, so the text is on disk before
  // listen reads it. The file goes away with the certificate's folder.
  std::ofstream(garbage) << "not a certificate\n";
  HttpServer bad(engine);
  const auto bad_file = bad.listen("127.0.0.1:0", TlsFiles{garbage.string(), garbage.string()});
  ASSERT_FALSE(bad_file);
  EXPECT_THAT(bad_file.error(), StartsWith("tls: "));

  // The fixture's server still holds this port, which is what makes the second bind fail.
  const std::string taken = "127.0.0.1:" + std::to_string(server_->port());
  HttpServer second(engine);
  const auto busy = second.listen(taken);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "listen tcp " + taken + ": bind: Address already in use");

  HttpServer no_port(engine);
  EXPECT_FALSE(no_port.listen("127.0.0.1"));
}

}  // namespace
}  // namespace vantro::http
