// Several server processes started together on one empty database all start, and only one
// of them makes the tables.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "support/server_process.hpp"
#include "support/test_database.hpp"

namespace vantro::testing {
namespace {

using namespace std::chrono_literals;

// The search goes on one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
int occurrences(const std::string& text, std::string_view what) {
  int count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

TEST(ConcurrentStartTest, FourProcessesOnAFreshDatabaseAllStart) {
  TestDatabase database;
  std::vector<std::unique_ptr<ServerProcess>> servers;
  ServerSettings settings;
  settings.dsn = database.dsn();
  // The constructor must not wait for its server to listen; otherwise the four would start one
  // after another and never meet on the empty database.
  settings.wait_until_listening = false;
  for (int i = 0; i < 4; ++i) servers.push_back(std::make_unique<ServerProcess>(settings));
  for (auto& server : servers) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // The wait also ends when the process has died, so a failed start shows at once with its log
    // instead of after 60 seconds.
    while (!accepts_connections(server->port()) && server->running() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(server->running()) << server->log();
    EXPECT_TRUE(accepts_connections(server->port()));
  }
  // Summed over the four logs: it does not matter which process made a table, only that no table
  // was made twice.
  int creations = 0;
  for (auto& server : servers) {
    creations += occurrences(server->log(), "CREATE TABLE");
    EXPECT_EQ(occurrences(server->log(), "ALTER TABLE"), 0) << server->log();
  }
  EXPECT_EQ(creations, 7);  // each of the service's tables, once
}

}  // namespace
}  // namespace vantro::testing
