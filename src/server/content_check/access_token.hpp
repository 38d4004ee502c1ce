// The access token of the platform's server API: one for the process, fetched by one request
// at a time, and fetched again kRenewTokenBeforeExpiry before it expires or when the platform
// refuses it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "server/content_check/answers.hpp"

namespace vantro::server::contentcheck {

class AccessToken {
 public:
  using Clock = std::chrono::steady_clock;
  // Asks the platform for a token; the error says why none came (never naming a secret).
  using Fetch = std::function<std::expected<FetchedToken, std::string>()>;
  using Now = std::function<Clock::time_point()>;

  explicit AccessToken(Fetch fetch, Now now = &Clock::now);

  // The token in use; when there is none, or it is due for renewal, the one that a fetch
  // brings. A caller that finds a fetch under way waits for its outcome until `wait_until`
  // (a token, or the fetch's error), rather than fetching again.
  std::expected<std::string, std::string> get(Clock::time_point wait_until);

  // The platform refused `refused`: the token it is to be replaced by. The first caller with
  // that token fetches; callers after it take the new one.
  std::expected<std::string, std::string> renew(const std::string& refused,
                                                Clock::time_point wait_until);

  // Tokens fetched so far (tests).
  std::uint64_t fetches() const;

 private:
  bool usable() const;
  std::expected<std::string, std::string> fetch_or_wait(std::unique_lock<std::mutex>& lock,
                                                        Clock::time_point wait_until);
  // Takes the lock again and makes a fetch's outcome the one that callers see.
  void record_fetch(std::unique_lock<std::mutex>& lock,
                    std::expected<FetchedToken, std::string>& fetched);

  const Fetch fetch_;
  const Now now_;
  mutable std::mutex mutex_;
  std::condition_variable fetch_ended_;
  std::string token_;
  Clock::time_point renew_at_{};
  bool fetching_ = false;
  std::uint64_t fetches_ = 0;
  // The error of the last fetch when it failed; waiters report it.
  std::optional<std::string> last_failure_;
};

}  // namespace vantro::server::contentcheck
