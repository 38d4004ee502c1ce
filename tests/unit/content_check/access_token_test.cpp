/*
 * Checks how one AccessToken serves many checks: when it fetches again, how a refused token is
 * replaced, and what callers get who arrive while a fetch is running. FakePlatform answers at once
 * and supplies the time by which a token ages; HeldFetch blocks until the test releases it, so
 * that other callers have to wait. The limits passed to get() and renew() are real times, apart
 * from the time FakePlatform makes up.
 */
#include "server/content_check/access_token.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/content_check/limits.hpp"

namespace vantro::server::contentcheck {
namespace {

using namespace std::chrono_literals;
using Clock = AccessToken::Clock;

// A platform that hands out "token-1", "token-2", … with a chosen life, on a clock the test
// moves.
struct FakePlatform {
  std::atomic<int> issued{0};
  std::chrono::seconds life = 7200s;
  Clock::time_point now = Clock::time_point{} + 1h;

  // Both functions hold a pointer to this platform, so it must outlive the token; the tests
  // declare it first.
  AccessToken token() {
    return AccessToken(
        [this]() -> std::expected<FetchedToken, std::string> {
          return FetchedToken{"token-" + std::to_string(++issued), life};
        },
        [this] { return now; });
  }
};

// A wait limit taken from the real clock, not from FakePlatform::now, which moves only when a test
// moves it.
Clock::time_point soon() {
  return Clock::now() + 1s;
}

TEST(AccessTokenTest, OneFetchServesEveryCheckUntilFiveMinutesBeforeExpiry) {
  FakePlatform platform;
  AccessToken token = platform.token();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(token.get(soon()), "token-1");
  EXPECT_EQ(platform.issued, 1);

  // The margin is met to the second: at an age of life minus margin minus 1s the token still
  // serves, and one second later it is replaced.
  platform.now += 7200s - kRenewTokenBeforeExpiry - 1s;
  EXPECT_EQ(token.get(soon()), "token-1");
  platform.now += 1s;
  EXPECT_EQ(token.get(soon()), "token-2");
  EXPECT_EQ(token.get(soon()), "token-2");
  EXPECT_EQ(platform.issued, 2);
  EXPECT_EQ(token.fetches(), 2u);
}

TEST(AccessTokenTest, ATokenShorterLivedThanTheMarginServesOneCheck) {
  FakePlatform platform;
  // With a life equal to the margin the token is due for renewal at once, so the second get()
  // fetches although the clock has not moved. The caller that fetched still receives it.
  platform.life = kRenewTokenBeforeExpiry;
  AccessToken token = platform.token();
  EXPECT_EQ(token.get(soon()), "token-1");
  EXPECT_EQ(token.get(soon()), "token-2");
}

TEST(AccessTokenTest, AClaimedLifeBeyondADayCountsAsADay) {
  FakePlatform platform;
  // This many seconds does not fit in 64 bits once counted in nanoseconds, so the life has to be
  // cut to a day before it is turned into a finer unit.
  platform.life = std::chrono::seconds(INT64_MAX / 2);
  AccessToken token = platform.token();
  EXPECT_EQ(token.get(soon()), "token-1");
  platform.now += kLongestTokenLife - kRenewTokenBeforeExpiry - 1s;
  EXPECT_EQ(token.get(soon()), "token-1");
  platform.now += 1s;
  EXPECT_EQ(token.get(soon()), "token-2");
}

TEST(AccessTokenTest, ARefusedTokenIsReplacedOnceForEveryCheckThatHeldIt) {
  FakePlatform platform;
  AccessToken token = platform.token();
  ASSERT_EQ(token.get(soon()), "token-1");
  // renew() is told which token was refused, and so can tell one still in use from one already
  // replaced.
  EXPECT_EQ(token.renew("token-1", soon()), "token-2");
  // Other checks that were refused token-1 take token-2 without a fetch.
  EXPECT_EQ(token.renew("token-1", soon()), "token-2");
  EXPECT_EQ(token.get(soon()), "token-2");
  EXPECT_EQ(platform.issued, 2);
  // The new token refused in turn.
  EXPECT_EQ(token.renew("token-2", soon()), "token-3");
}

// The fetcher's error reaches the caller unchanged and is not kept: the second get() calls the
// fetcher again.
TEST(AccessTokenTest, AFailedFetchIsReportedAndTheNextCheckFetchesAgain) {
  int calls = 0;
  AccessToken token([&]() -> std::expected<FetchedToken, std::string> {
    if (++calls == 1) return std::unexpected("errcode:40013,errmsg:invalid appid");
    return FetchedToken{"token-after", 7200s};
  });
  const auto first = token.get(soon());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "errcode:40013,errmsg:invalid appid");
  EXPECT_EQ(token.get(soon()), "token-after");
  EXPECT_EQ(calls, 2);
}

// A fetch that holds until the test lets it go.
struct HeldFetch {
  std::promise<void> started;
  std::promise<std::expected<FetchedToken, std::string>> outcome;
  // Shared, so that more than one call may read the outcome. It is initialised from outcome and
  // must stay declared after it.
  std::shared_future<std::expected<FetchedToken, std::string>> result =
      outcome.get_future().share();
  std::atomic<int> calls{0};

  AccessToken::Fetch fetch() {
    return [this] {
      // Only the first call signals, as setting a promise twice throws.
      if (++calls == 1) started.set_value();
      return result.get();
    };
  }
};

TEST(AccessTokenTest, ChecksArrivingDuringAFetchWaitForItsToken) {
  HeldFetch held;
  AccessToken token(held.fetch());
  std::vector<std::future<std::expected<std::string, std::string>>> checks;
  checks.push_back(std::async(std::launch::async, [&] { return token.get(Clock::now() + 10s); }));
  // Once the first fetch has begun, the checks started below cannot begin one of their own.
  held.started.get_future().wait();
  for (int i = 0; i < 8; ++i) {
    checks.push_back(std::async(std::launch::async, [&] { return token.get(Clock::now() + 10s); }));
  }
  std::this_thread::sleep_for(100ms);  // the waiters are waiting
  held.outcome.set_value(FetchedToken{"shared", 7200s});
  for (auto& check : checks) EXPECT_EQ(check.get(), "shared");
  EXPECT_EQ(held.calls, 1);
}

TEST(AccessTokenTest, ChecksWaitingForAFailedFetchShareItsError) {
  HeldFetch held;
  AccessToken token(held.fetch());
  auto first = std::async(std::launch::async, [&] { return token.get(Clock::now() + 10s); });
  held.started.get_future().wait();
  auto second = std::async(std::launch::async, [&] { return token.get(Clock::now() + 10s); });
  // The second check has to be waiting before the error is released. Arriving later, it would
  // fetch anew and calls would be 2.
  std::this_thread::sleep_for(100ms);
  held.outcome.set_value(std::unexpected("timed out"));
  EXPECT_EQ(first.get().error(), "timed out");
  EXPECT_EQ(second.get().error(), "timed out");
  EXPECT_EQ(held.calls, 1);
}

TEST(AccessTokenTest, AWaitForAFetchEndsAtItsLimit) {
  HeldFetch held;
  AccessToken token(held.fetch());
  auto first = std::async(std::launch::async, [&] { return token.get(Clock::now() + 10s); });
  held.started.get_future().wait();
  const auto started = Clock::now();
  const auto waited = token.get(Clock::now() + 200ms);
  EXPECT_GE(Clock::now() - started, 200ms);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), "waited past the time limit for the access token being fetched");
  // The waiter giving up does not end the fetch: released now, it still gives the first check its
  // token.
  held.outcome.set_value(FetchedToken{"late", 7200s});
  EXPECT_EQ(first.get(), "late");
}

}  // namespace
}  // namespace vantro::server::contentcheck
