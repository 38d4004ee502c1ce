// The per-loop cap of a route in coroutines: no more than its places run at once on a loop,
// the others go on first in, first out; each loop counts on its own; a loop that stops with
// coroutines waiting destroys them cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "http/per_loop_limit.hpp"

namespace vantro::http {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Concurrent runs seen, across threads.
struct Overlap {
  std::atomic<int> running = 0;
  std::atomic<int> most = 0;
  void begin() {
    const int now = ++running;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
  }
  void end() { --running; }
};

void rethrow(const std::exception_ptr& failure) {
  if (failure) std::rethrow_exception(failure);
}

// Spawns `count` coroutines on `loop` that each hold a place of `limit` across a suspension
// of `hold`, appending their number to `order` when they get it.
void spawn_holders(asio::io_context& loop, PerLoopLimit* limit, int count, Overlap& overlap,
                   std::vector<int>& order, std::chrono::milliseconds hold = 5ms) {
  for (int i = 0; i < count; ++i) {
    asio::spawn(
        loop,
        [&, limit, i, hold](asio::yield_context yield) {
          const PerLoopLimit::Place place = PerLoopLimit::enter(limit, yield);
          order.push_back(i);
          overlap.begin();
          asio::steady_timer pause(yield.get_executor(), hold);
          pause.async_wait(yield);
          overlap.end();
        },
        rethrow);
  }
}

TEST(PerLoopLimitTest, HoldsTheCapOfEachLoopAndGoesOnInArrivalOrder) {
  struct Case {
    std::size_t per_loop;  // 0: no limit
    int holders;
    int expected_most;
  };
  for (const Case& c : {Case{1, 5, 1}, Case{2, 7, 2}, Case{3, 2, 2}, Case{0, 6, 6}}) {
    SCOPED_TRACE(c.per_loop);
    asio::io_context loop;
    std::unique_ptr<PerLoopLimit> limit;
    if (c.per_loop > 0) limit = std::make_unique<PerLoopLimit>(c.per_loop);
    Overlap overlap;
    std::vector<int> order;
    spawn_holders(loop, limit.get(), c.holders, overlap, order);
    loop.run();
    EXPECT_EQ(overlap.most, c.expected_most);
    ASSERT_EQ(order.size(), static_cast<std::size_t>(c.holders));
    EXPECT_TRUE(std::ranges::is_sorted(order));
  }
}

TEST(PerLoopLimitTest, EachLoopCountsItsOwnPlaces) {
  PerLoopLimit limit(1);
  Overlap overlap;
  asio::io_context first;
  asio::io_context second;
  std::vector<int> first_order;
  std::vector<int> second_order;
  // Long enough holds that the two loops' runs overlap.
  spawn_holders(first, &limit, 3, overlap, first_order, 50ms);
  spawn_holders(second, &limit, 3, overlap, second_order, 50ms);
  std::jthread other([&] { second.run(); });
  first.run();
  other.join();
  EXPECT_EQ(overlap.most, 2);
  EXPECT_EQ(first_order.size() + second_order.size(), 6u);
}

// The address sanitizer cannot tell the bounds of a coroutine's stack while an exception
// unwinds it (it says so, and reports writes there that are not faults): the unwinding is
// checked by the other builds only. The sanitizer build's server runs no handler in a
// coroutine.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnwindingCheckable = false;
#else
constexpr bool kUnwindingCheckable = true;
#endif

// The first holder never lets go; the loop stops and is destroyed with the others waiting.
TEST(PerLoopLimitTest, ALoopDestroyedWithWaitersUnwindsThemAndGivesTheirTurnsBack) {
  if (!kUnwindingCheckable) GTEST_SKIP() << "the sanitizer cannot follow a coroutine's unwinding";
  PerLoopLimit limit(1);
  Overlap overlap;
  std::vector<int> order;
  {
    asio::io_context loop;
    spawn_holders(loop, &limit, 4, overlap, order, 1h);
    loop.run_for(50ms);
    EXPECT_EQ(order, std::vector<int>{0});
  }
  // A fresh loop has its own count, untouched by the one destroyed.
  asio::io_context next;
  std::vector<int> next_order;
  spawn_holders(next, &limit, 2, overlap, next_order);
  next.run();
  EXPECT_EQ(next_order, (std::vector<int>{0, 1}));
}

}  // namespace
}  // namespace vantro::http
