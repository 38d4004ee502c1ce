/*
 * Checks ids made from the current second and a random number. The random part is not visible to a
 * test, so the content is proved by encoding each possible pair for the seconds in question and
 * looking for a match. The other tests judge uniqueness by counts with wide margins, because equal
 * ids are allowed.
 */
#include "server/help/unique_id.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/sqids.hpp"

namespace vantro::server::help {
namespace {

constexpr std::string_view kAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

std::uint64_t unix_seconds_now() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// Whether `id` encodes [second, r] for one of the seconds given and some r in 0..1000.
bool encodes_second_and_random(const std::string& id, std::uint64_t first_second,
                               std::uint64_t last_second) {
  // Uses default settings, which must be those of the generator, or no pair would match. One
  // second costs up to 1001 encodings.
  const Sqids sqids;
  for (std::uint64_t second = first_second; second <= last_second; ++second) {
    for (std::uint64_t r = 0; r <= 1000; ++r) {
      if (sqids.encode({second, r}) == id) return true;
    }
  }
  return false;
}

TEST(UniqueIdTest, IsANonEmptyIdOverTheAlphabet) {
  const std::string id = GetUniqueIdEachSecond();
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(id.find_first_not_of(kAlphabet), std::string::npos) << id;
}

TEST(UniqueIdTest, EncodesTheCurrentSecondAndANumberUpTo1000) {
  // The clock is read before and after, so an id made as the second turns still falls in the
  // searched range.
  const std::uint64_t before = unix_seconds_now();
  const std::string id = GetUniqueIdEachSecond();
  const std::uint64_t after = unix_seconds_now();
  EXPECT_TRUE(encodes_second_and_random(id, before, after)) << id;
}

TEST(UniqueIdTest, ConsecutiveCallsDifferAlmostAlways) {
  // About 0.1 coincidences are expected in 100 pairs; the test fails only from six on.
  int differing = 0;
  for (int i = 0; i < 100; ++i) {
    if (GetUniqueIdEachSecond() != GetUniqueIdEachSecond()) ++differing;
  }
  // Calls in the same second coincide 1 time in 1001.
  EXPECT_GE(differing, 95);
}

TEST(UniqueIdTest, ConcurrentCallersAllGetIds) {
  constexpr int kThreads = 8;
  constexpr int kCallsEach = 200;
  std::vector<std::vector<std::string>> ids(kThreads);
  {
    // The threads join at the end of this inner block, so the ids are read only after the last one
    // is written.
    std::vector<std::jthread> threads;
    for (auto& mine : ids) {
      // Each thread appends to its own vector, and the outer one keeps its size, so no lock is
      // needed.
      threads.emplace_back([&mine] {
        for (int i = 0; i < kCallsEach; ++i) mine.push_back(GetUniqueIdEachSecond());
      });
    }
  }
  std::set<std::string> distinct;
  for (const auto& mine : ids) {
    for (const auto& id : mine) {
      ASSERT_FALSE(id.empty());
      distinct.insert(id);
    }
  }
  // 1600 draws from at most a few thousand [second, r] pairs: many, though not all, differ.
  EXPECT_GT(distinct.size(), 500u);
}

}  // namespace
}  // namespace vantro::server::help
