// The replies' memory budget: room is waited for a bounded time, given back room wakes the
// waiters, and replies that each hold part of what they need cannot wait for each other for
// good.
#include "common/reply_memory.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>
#include <vector>

namespace vantro {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class ReplyMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_reply_memory_budget(1000);
    set_reply_room_wait(2s);
  }
  void TearDown() override {
    set_reply_memory_budget(kReplyMemoryBudget);
    set_reply_room_wait(kReplyRoomWait);
  }
};

TEST_F(ReplyMemoryTest, SharesCountUntilReleasedAndSplitKeepsTheTotal) {
  {
    ReplyShare share;
    share.grow(600);
    ReplyShare content = share.split(400);
    EXPECT_EQ(share.bytes(), 200u);
    EXPECT_EQ(content.bytes(), 400u);
    EXPECT_EQ(reply_memory_in_use(), 600u);
    share.shrink_to(50);
    EXPECT_EQ(reply_memory_in_use(), 450u);
  }
  EXPECT_EQ(reply_memory_in_use(), 0u);
}

// With room to spare, a reply of many rows takes room ahead and counts its rows against it;
// what it gives back, and what it splits off, come out of the right part.
TEST_F(ReplyMemoryTest, AReplyOfManyRowsTakesRoomAheadAndGivesItBackFirst) {
  set_reply_memory_budget(kReplyMemoryBudget);
  {
    ReplyShare share;
    for (int row = 0; row < 100; ++row) share.grow(100);
    EXPECT_EQ(share.bytes(), 100 + kReplySpareRoom);  // taken with the first row
    EXPECT_EQ(reply_memory_in_use(), share.bytes());
    share.shrink_to(12'000);  // the spare room goes, 2,000 of it stays spare
    EXPECT_EQ(reply_memory_in_use(), 12'000u);
    share.grow(2'000);
    EXPECT_EQ(reply_memory_in_use(), 12'000u);
    ReplyShare content = share.split(20'000);  // at most what was grown into
    EXPECT_EQ(content.bytes(), 12'000u);
    EXPECT_EQ(share.bytes(), 0u);
    share.grow(1);
    EXPECT_EQ(reply_memory_in_use(), 12'001 + kReplySpareRoom);
  }
  EXPECT_EQ(reply_memory_in_use(), 0u);
}

TEST_F(ReplyMemoryTest, AReplyLargerThanTheBudgetGivesUpAtOnce) {
  ReplyShare share;
  const auto start = Clock::now();
  EXPECT_THROW(share.grow(1001), NoReplyRoom);
  EXPECT_LT(Clock::now() - start, 1s);
}

TEST_F(ReplyMemoryTest, AWaitingReplyGetsRoomGivenBackAndGivesUpAfterTheWait) {
  set_reply_room_wait(300ms);
  auto holder = std::make_unique<ReplyShare>();
  holder->grow(900);
  auto waiter = std::async(std::launch::async, [] {
    ReplyShare share;
    share.grow(500);
    return share.bytes();
  });
  std::this_thread::sleep_for(50ms);
  holder.reset();
  EXPECT_EQ(waiter.get(), 500u);

  ReplyShare full;
  full.grow(1000);
  ReplyShare late;
  const auto start = Clock::now();
  EXPECT_THROW(late.grow(1), NoReplyRoom);
  EXPECT_GE(Clock::now() - start, 250ms);
}

// Two replies hold 400 and 500 and each wants 300 more: the one holding less gives up (and
// its room goes back) at once instead of both waiting out the whole wait.
TEST_F(ReplyMemoryTest, RepliesWaitingOnEachOtherLetTheLargerGoOn) {
  ReplyShare larger;
  larger.grow(500);
  auto smaller = std::async(std::launch::async, [] {
    ReplyShare share;
    share.grow(400);
    std::this_thread::sleep_for(100ms);  // the larger one waits first
    try {
      share.grow(300);
    } catch (const NoReplyRoom&) {
      return false;
    }
    return true;
  });
  std::this_thread::sleep_for(50ms);
  const auto start = Clock::now();
  larger.grow(300);
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_FALSE(smaller.get());
  EXPECT_EQ(larger.bytes(), 800u);
}

// Replies that find room count without a lock, and those that wait are woken by whoever gives
// room back. Eight threads each take 100 and then 200 more of the 1000 and give them back,
// over and over: the 1000 always leave room for one thread to go on, so no reply is ever
// stuck, every grow must end with its room, never with a give-up, and the count must come
// back to zero.
TEST_F(ReplyMemoryTest, ManyRepliesTakingAndGivingBackRoomAllGetIt) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 100'000;
  std::atomic<int> gave_up = 0;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        ReplyShare share;
        try {
          share.grow(100);
          share.grow(200);
        } catch (const NoReplyRoom&) {
          ++gave_up;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(gave_up, 0);
  EXPECT_EQ(reply_memory_in_use(), 0u);
}

}  // namespace
}  // namespace vantro
