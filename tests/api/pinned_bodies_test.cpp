// Callers without a token cannot make the real server hold their bodies: each gets its 401 on
// the head alone, and the memory stays where it was; the login, open to them, takes no more
// than a login's body from each, and callers with a token keep their latency meanwhile.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/api_fixture.hpp"
#include "support/process_memory.hpp"

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kDeclared = 32 << 20;
constexpr std::size_t kConnections = 40;

using vantro::testing::rss_of;

// One connection that sends the head of a token-less chat upload declaring 32 MiB, then its
// body less one byte, and notes when the answer's status line arrived.
class Pinner {
 public:
  explicit Pinner(std::uint16_t port) : socket_(io_) {
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
  }

  void run() {
    const std::string head = fmt::format(
        "POST /api/chat_records/ HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n",
        kDeclared);
    asio::write(socket_, asio::buffer(head));
    const auto sent_head = Clock::now();
    std::thread sender([this] { send_body(); });
    boost::system::error_code ec;
    char byte;
    while (!status_line_.ends_with("\r\n") && asio::read(socket_, asio::buffer(&byte, 1), ec)) {
      status_line_ += byte;
    }
    waited_ = Clock::now() - sent_head;
    sender.join();
  }

  const std::string& status_line() const { return status_line_; }
  Clock::duration waited() const { return waited_; }

 private:
  void send_body() {
    const std::string piece(256 << 10, 'a');
    boost::system::error_code ec;
    for (std::size_t sent = 0; !ec && sent < kDeclared - 1; sent += piece.size()) {
      asio::write(socket_, asio::buffer(piece, std::min(piece.size(), kDeclared - 1 - sent)), ec);
    }
  }

  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  std::string status_line_;
  Clock::duration waited_{};
};

// One connection that sends the head of a login declaring 32 MiB, then its body at the
// minimum rate the server allows (1 KiB/s), until the server closes; keeps what it was told.
class LoginTrickler {
 public:
  explicit LoginTrickler(std::uint16_t port) : socket_(io_) {
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
    asio::write(socket_, asio::buffer(fmt::format(
                             "POST /api/users/wx/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n",
                             kDeclared)));
    sender_ = std::thread([this] { trickle(); });
    reader_ = std::thread([this] { read_answer(); });
  }
  ~LoginTrickler() {
    stop_ = true;
    boost::system::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    sender_.join();
    if (reader_.joinable()) reader_.join();
  }

  // What arrived before the server closed (or the test ended).
  std::string answer() {
    if (reader_.joinable()) reader_.join();
    return answer_;
  }

 private:
  void trickle() {
    const std::string second(1100, ' ');  // a little above the minimum rate
    boost::system::error_code ec;
    while (!stop_ && !ec) {
      asio::write(socket_, asio::buffer(second), ec);
      for (int i = 0; i < 10 && !stop_; ++i) std::this_thread::sleep_for(100ms);
    }
  }
  void read_answer() {
    char piece[4096];
    boost::system::error_code ec;
    while (!ec) {
      const std::size_t n = socket_.read_some(asio::buffer(piece), ec);
      answer_.append(piece, n);
    }
  }

  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  std::atomic<bool> stop_ = false;
  std::string answer_;
  std::thread sender_;
  std::thread reader_;
};

template <class Send>
Clock::duration time_of(Send send) {
  const auto started = Clock::now();
  send();
  return Clock::now() - started;
}

class PinnedBodiesTest : public vantro::testing::ApiTest {};

TEST_F(PinnedBodiesTest, FortyTokenlessBodiesOf32MiBAreRefusedOnTheirHeadsAndNeverHeld) {
  const pid_t pid = world().server.pid();
  const std::size_t start = rss_of(pid);
  std::vector<std::unique_ptr<Pinner>> pinners;
  for (std::size_t i = 0; i < kConnections; ++i) {
    pinners.push_back(std::make_unique<Pinner>(world().server.port()));
  }
  std::vector<std::thread> threads;
  for (auto& pinner : pinners) threads.emplace_back([&pinner] { pinner->run(); });

  vantro::testing::PeakRss sampled(pid);
  for (auto& thread : threads) thread.join();
  const std::size_t peak = sampled.stop();

  for (const auto& pinner : pinners) {
    EXPECT_EQ(pinner->status_line(), "HTTP/1.1 401 Unauthorized\r\n");
    // At once: the answer needs no body, and a busy test machine still answers in far less.
    EXPECT_LT(pinner->waited(), 2s);
  }
  EXPECT_LT(peak, start + (64 << 20)) << "start " << start << ", peak " << peak;
}

// Before the fix the twelve heads held 384 MiB of a 256 MiB budget between them for minutes,
// and every JSON body waited 5 s for a 503.
TEST_F(PinnedBodiesTest, TwelveTricklingLoginsOf32MiBLeaveALoginAndAnUploadTheirLatency) {
  std::vector<std::unique_ptr<LoginTrickler>> tricklers;
  for (int i = 0; i < 12; ++i) {
    tricklers.push_back(std::make_unique<LoginTrickler>(world().server.port()));
  }
  std::this_thread::sleep_for(1s);  // every head is in, and their bodies trickle

  vantro::testing::LoggedIn caller;
  const auto login = time_of([&] { caller = world().login("pinned-login", "pinned-openid"); });
  EXPECT_LT(login, 1s);
  const std::string message(8 * 1024, 'm');
  vantro::testing::HttpResponse uploaded;
  const auto upload = time_of([&] {
    uploaded =
        client().post("/api/chat_records/",
                      fmt::format(R"({{"role_id":1,"direction":0,"message":"{}"}})", message),
                      vantro::testing::authorization(caller.token));
  });
  EXPECT_EQ(uploaded.body, R"({"status":200,"message":"","data":null})");
  EXPECT_LT(upload, 1s);
  std::cout << "while twelve logins trickle: login "
            << std::chrono::duration_cast<std::chrono::milliseconds>(login).count()
            << " ms, chat upload "
            << std::chrono::duration_cast<std::chrono::milliseconds>(upload).count() << " ms\n";

  // Each is told at once that a login's body is smaller, and the connection closes after.
  for (auto& trickler : tricklers) {
    const std::string answer = trickler->answer();
    EXPECT_THAT(answer, ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_THAT(answer, ::testing::HasSubstr("Connection: close\r\n"));
    EXPECT_THAT(answer, ::testing::EndsWith(
                            R"({"status":400,"message":"invalid json data, err:http: request )"
                            R"(body too large","data":null})"));
  }
}

}  // namespace
