/*
 * Keeps one access token and lets one caller at a time fetch a new one while the others wait for
 * that outcome. Both get and renew take the mutex and may end in fetch_or_wait, which drops it
 * during the fetch; record_fetch takes it again, publishes the outcome and wakes the waiters.
 */
#include "server/content_check/access_token.hpp"

#include <algorithm>
#include <utility>

#include "server/content_check/limits.hpp"

namespace vantro::server::contentcheck {

AccessToken::AccessToken(Fetch fetch, Now now) : fetch_(std::move(fetch)), now_(std::move(now)) {}

std::expected<std::string, std::string> AccessToken::get(Clock::time_point wait_until) {
  std::unique_lock lock(mutex_);
  if (usable()) return token_;
  return fetch_or_wait(lock, wait_until);
}

std::expected<std::string, std::string> AccessToken::renew(const std::string& refused,
                                                           Clock::time_point wait_until) {
  std::unique_lock lock(mutex_);
  if (token_ == refused) {
    // Clearing the token makes usable() false, so callers of get join the coming fetch instead of
    // taking the refused token.
    token_.clear();
  } else if (usable()) {
    return token_;
  }
  return fetch_or_wait(lock, wait_until);
}

std::uint64_t AccessToken::fetches() const {
  std::lock_guard lock(mutex_);
  return fetches_;
}

bool AccessToken::usable() const {
  return !token_.empty() && now_() < renew_at_;
}

std::expected<std::string, std::string> AccessToken::fetch_or_wait(
    std::unique_lock<std::mutex>& lock, Clock::time_point wait_until) {
  if (fetching_) {
    // The counter also rises on failed fetches, so a failure ends the wait too: with 7 ended, a
    // waiter sleeps until it reads 8.
    const std::uint64_t awaited = fetches_ + 1;
    if (!fetch_ended_.wait_until(lock, wait_until, [&] { return fetches_ >= awaited; })) {
      return std::unexpected("waited past the time limit for the access token being fetched");
    }
    if (last_failure_) return std::unexpected(*last_failure_);
    return token_;
  }

  fetching_ = true;
  // Unlocked, so that other callers can enter, see fetching_ and wait with their own deadline.
  lock.unlock();
  std::expected<FetchedToken, std::string> fetched;
  try {
    fetched = fetch_();
  } catch (...) {
    fetched = std::unexpected("the access token fetch failed unexpectedly");
    // Without this, fetching_ would stay true and later callers would wait for a fetch that never
    // ends.
    record_fetch(lock, fetched);
    throw;
  }
  record_fetch(lock, fetched);
  if (!fetched) return std::unexpected(fetched.error());
  return token_;
}

void AccessToken::record_fetch(std::unique_lock<std::mutex>& lock,
                               std::expected<FetchedToken, std::string>& fetched) {
  lock.lock();
  fetching_ = false;
  ++fetches_;
  if (fetched) {
    // A token whose life is shorter than the renewal margin serves the checks waiting now,
    // and is fetched again for the next one.
    token_ = std::move(fetched->token);
    // A life of 7200 s gives renewal after 6900 s. The cap also keeps a huge claimed life from
    // overflowing the clock's arithmetic.
    renew_at_ = now_() + std::min(fetched->expires_in, kLongestTokenLife) - kRenewTokenBeforeExpiry;
    last_failure_.reset();
  } else {
    token_.clear();
    last_failure_ = fetched.error();
  }
  fetch_ended_.notify_all();
}

}  // namespace vantro::server::contentcheck
