// What replies hold stays under the replies' budget however large the stored values are and
// however many read them, another caller keeps its latency meanwhile, and the memory goes
// back after the burst.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/json.hpp>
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
namespace t = vantro::testing;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kMiB = 1024 * 1024;

// The address sanitizer keeps freed memory in quarantine and pads every block, so the
// resident memory of a sanitized server says nothing of what its replies hold.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentMemoryMeans = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kResidentMemoryMeans = false;
#else
constexpr bool kResidentMemoryMeans = true;
#endif
#else
constexpr bool kResidentMemoryMeans = true;
#endif
constexpr std::size_t kReplyBudget = 256 * kMiB;

std::chrono::milliseconds time_of(auto send) {
  const auto started = Clock::now();
  send();
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
}

// A download that reads the status line and a few bytes of the file, then stops reading.
class StalledReader {
 public:
  StalledReader(std::uint16_t port, const std::string& file_id) : socket_(io_) {
    // A small window, so that the answer stays with the server rather than in this side's
    // socket buffer.
    socket_.open(asio::ip::tcp::v4());
    socket_.set_option(asio::socket_base::receive_buffer_size(64 * 1024));
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
    asio::write(socket_, asio::buffer(fmt::format(
                             "GET /api/files/{} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", file_id)));
    asio::read(socket_, asio::buffer(first_bytes_));
  }
  std::string_view first_bytes() const { return {first_bytes_.data(), first_bytes_.size()}; }

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  std::array<char, 15> first_bytes_{};
};

class ReplyMemoryTest : public t::ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    if (HasFatalFailure()) return;
    token_ = t::token_for(4242);
  }

  t::HttpResponse get(const std::string& target) const {
    return client().get(target, t::authorization(token_));
  }

  // A small authenticated read, timed.
  std::chrono::milliseconds other_caller() const {
    return time_of([&] { EXPECT_EQ(get("/api/chat_records/exists?role_id=1").status, 200u); });
  }

  // Waits up to 20 s for the server's resident memory to come back within 64 MiB of `start`.
  std::size_t settled_rss(std::size_t start) const {
    std::size_t now = t::rss_of(world().server.pid());
    for (int i = 0; i < 200 && now > start + 64 * kMiB; ++i) {
      std::this_thread::sleep_for(100ms);
      now = t::rss_of(world().server.pid());
    }
    return now;
  }

  std::string token_;
};

TEST_F(ReplyMemoryTest, TwelveCatalogueReadsOfFourRolesOf8MiBStayUnderTheBudget) {
  const std::string description(8 * kMiB, 'd');
  for (int i = 0; i < 4; ++i) {
    const boost::json::object role{{"voice_id", 1},
                                   {"role_name", fmt::format("large {}", i)},
                                   {"wakeup_words", "hello"},
                                   {"world_scenario", "a library"},
                                   {"description", description},
                                   {"emojis", "{}"},
                                   {"dialogues", "Q: hi"}};
    const boost::json::value created = t::success_data(
        client().post("/api/roles/", boost::json::serialize(role), t::authorization(token_)));
    ASSERT_TRUE(created.is_object());
  }
  const pid_t pid = world().server.pid();
  const std::size_t start = t::rss_of(pid);
  t::PeakRss peak(pid);
  std::vector<std::thread> readers;
  std::vector<t::HttpResponse> answers(12);
  for (auto& answer : answers) {
    readers.emplace_back([&] { answer = get("/api/roles/all"); });
  }
  std::this_thread::sleep_for(100ms);
  const auto other = other_caller();
  for (auto& reader : readers) reader.join();
  const std::size_t highest = peak.stop();

  for (const auto& answer : answers) {
    // Each either has the whole catalogue or found no room in time and was told so.
    if (answer.status == 200u) {
      EXPECT_GT(answer.body.size(), 32 * kMiB);
    } else {
      EXPECT_EQ(answer.status, 503u);
    }
  }
  EXPECT_LT(other, 1000ms);
  // The budget, and room for the allocator's slack and one row in the client library's
  // buffer before it is counted. Before the budget twelve reads took about 345 MiB.
  if (kResidentMemoryMeans) {
    EXPECT_LT(highest, start + kReplyBudget + 32 * kMiB)
        << "start " << start << ", peak " << highest;
    EXPECT_LT(settled_rss(start), start + 64 * kMiB);
  }
  std::cout << "twelve catalogue reads: peak over rest " << (highest - start) / kMiB
            << " MiB, other caller " << other.count() << " ms\n";
}

TEST_F(ReplyMemoryTest, TwelveStalledReadersOfA16MiBFileHoldItOnce) {
  t::MultipartBody multipart;
  std::string content(16 * kMiB - 1, 'f');
  for (std::size_t i = 0; i < content.size(); i += 7) content[i] = static_cast<char>('a' + i % 23);
  multipart.file("file", "large.bin", "application/octet-stream", content);
  const std::string content_type = multipart.content_type();
  const boost::json::value uploaded =
      t::success_data(client().post("/api/files/", multipart.finish(),
                                    {{"Authorization", token_}, {"Content-Type", content_type}}));
  const std::string file_id = t::text_of(uploaded, "file_id");
  ASSERT_FALSE(file_id.empty());

  const pid_t pid = world().server.pid();
  const std::size_t start = t::rss_of(pid);
  t::PeakRss peak(pid);
  std::vector<std::unique_ptr<StalledReader>> readers;
  for (int i = 0; i < 12; ++i) {
    readers.push_back(std::make_unique<StalledReader>(world().server.port(), file_id));
    EXPECT_EQ(readers.back()->first_bytes(), "HTTP/1.1 200 OK");
  }
  const auto other = other_caller();
  const std::size_t highest = peak.stop();
  readers.clear();

  EXPECT_LT(other, 1000ms);
  // The content once (16 MiB), not once per reader (192 MiB).
  if (kResidentMemoryMeans) {
    EXPECT_LT(highest, start + 64 * kMiB) << "start " << start << ", peak " << highest;
    EXPECT_LT(settled_rss(start), start + 64 * kMiB);
  }
  std::cout << "twelve stalled readers: peak over rest " << (highest - start) / kMiB
            << " MiB, other caller " << other.count() << " ms\n";
}

}  // namespace
