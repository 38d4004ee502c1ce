// The handler pool keeps its steady threads while jobs move, adds threads only while queued
// jobs wait on blocked ones, never passes its limit, lets spare threads go once they have
// been idle, refuses jobs past its queue limit, and drops what is still queued when it stops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "http/worker_pool.hpp"

namespace vantro::http {
namespace {

using namespace std::chrono_literals;

// Polls until `done` holds or a generous deadline passes; true when it held.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds deadline = 5000ms) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Jobs that hold their thread until released.
class Blockers {
 public:
  WorkerPool::Job job() {
    return [this] {
      ++started_;
      released_.wait();
      ++finished_;
    };
  }
  void release() { release_.set_value(); }
  int started() const { return started_; }
  int finished() const { return finished_; }

 private:
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  std::atomic<int> started_ = 0;
  std::atomic<int> finished_ = 0;
};

TEST(WorkerPoolTest, KeepsItsSteadyThreadsWhileQueuedJobsMove) {
  WorkerPool pool({.steady_threads = 2, .max_threads = 8, .grow_after = 2s});
  std::atomic<int> ran = 0;
  for (int i = 0; i < 10000; ++i) pool.post([&] { ++ran; });
  ASSERT_TRUE(eventually([&] { return ran == 10000; }));
  EXPECT_EQ(pool.threads(), 2u);
}

TEST(WorkerPoolTest, GrowsWhileJobsWaitOnBlockedThreadsAndNeverPastItsLimit) {
  WorkerPool pool(
      {.steady_threads = 2, .max_threads = 4, .grow_after = 20ms, .retire_after = 200ms});
  Blockers blockers;
  for (int i = 0; i < 5; ++i) pool.post(blockers.job());

  ASSERT_TRUE(eventually([&] { return blockers.started() == 4; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(blockers.started(), 4) << "the fifth job waits: the pool is at its limit";
  EXPECT_EQ(pool.threads(), 4u);

  blockers.release();
  ASSERT_TRUE(eventually([&] { return blockers.finished() == 5; }));
  EXPECT_TRUE(eventually([&] { return pool.threads() == 2; })) << "spare threads end when idle";
}

TEST(WorkerPoolTest, SpareThreadsEndUnderLightLoadBecauseTheLastIdleTakesTheNextJob) {
  WorkerPool pool(
      {.steady_threads = 1, .max_threads = 4, .grow_after = 10ms, .retire_after = 150ms});
  Blockers blockers;
  for (int i = 0; i < 4; ++i) pool.post(blockers.job());
  ASSERT_TRUE(eventually([&] { return pool.threads() == 4 && blockers.started() == 4; }));
  blockers.release();

  // One job at a time, more often than a spare thread may sit idle: the same thread takes
  // them all, so the others still run out of time.
  std::atomic<int> ran = 0;
  EXPECT_TRUE(eventually([&] {
    pool.post([&] { ++ran; });
    return pool.threads() == 1;
  }));
  EXPECT_GT(ran, 0);
}

TEST(WorkerPoolTest, RefusesAJobPastItsQueueLimitAndTakesOneOnceTheQueueMoves) {
  WorkerPool pool({.steady_threads = 1, .max_threads = 1, .max_queued = 2});
  Blockers blockers;
  EXPECT_TRUE(pool.post(blockers.job()));
  ASSERT_TRUE(eventually([&] { return blockers.started() == 1; }));
  EXPECT_TRUE(pool.post(blockers.job()));
  EXPECT_TRUE(pool.post(blockers.job()));
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  EXPECT_FALSE(pool.post([held = std::move(held)] {}));
  EXPECT_TRUE(watch.expired()) << "the refused job is released";

  blockers.release();
  ASSERT_TRUE(eventually([&] { return blockers.finished() == 3; }));
  EXPECT_TRUE(pool.post(blockers.job()));
  ASSERT_TRUE(eventually([&] { return blockers.finished() == 4; }));
}

TEST(WorkerPoolTest, StopFinishesRunningJobsAndDropsQueuedOnes) {
  WorkerPool pool({.steady_threads = 1, .max_threads = 1});
  Blockers blockers;
  pool.post(blockers.job());
  ASSERT_TRUE(eventually([&] { return blockers.started() == 1; }));

  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  std::atomic<bool> queued_ran = false;
  pool.post([&, held = std::move(held)] { queued_ran = true; });

  auto stopped = std::async(std::launch::async, [&] { pool.stop(); });
  EXPECT_EQ(stopped.wait_for(100ms), std::future_status::timeout) << "the running job holds it";
  blockers.release();
  stopped.get();

  EXPECT_EQ(blockers.finished(), 1);
  EXPECT_FALSE(queued_ran);
  EXPECT_TRUE(watch.expired()) << "the dropped job is released";
  EXPECT_FALSE(pool.post([&] { queued_ran = true; }));
  EXPECT_FALSE(queued_ran);
  EXPECT_EQ(pool.threads(), 0u);
}

}  // namespace
}  // namespace vantro::http
