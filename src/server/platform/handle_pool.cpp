#include "server/platform/handle_pool.hpp"

#include <fmt/format.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace vantro::server::platform {

namespace {

// One lock per kind of shared data, as libcurl asks.
using ShareLocks = std::array<std::mutex, CURL_LOCK_DATA_LAST>;

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* locks) {
  (*static_cast<ShareLocks*>(locks))[data].lock();
}

void unlock_share(CURL*, curl_lock_data data, void* locks) {
  (*static_cast<ShareLocks*>(locks))[data].unlock();
}

// DNS answers and TLS sessions are shared, so that a fresh connection skips the look-up and
// resumes its TLS session. Connections themselves stay with their handle: libcurl does not
// support sharing them between threads that run transfers at the same time.
CURLSH* new_share(ShareLocks& locks) {
  CURLSH* share = curl_share_init();
  if (share == nullptr) return nullptr;
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock_share);
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock_share);
  curl_share_setopt(share, CURLSHOPT_USERDATA, &locks);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  return share;
}

}  // namespace

struct HandlePool::State {
  ShareLocks locks;
  CURLSH* share = nullptr;

  std::mutex mutex;
  std::condition_variable handle_returned;
  std::vector<CURL*> idle;  // the one given back last at the end
  std::size_t lent = 0;
};

HandleLease::~HandleLease() {
  if (handle_ != nullptr) owner_->give_back(handle_, broken_);
}

HandleLease::HandleLease(HandleLease&& other) noexcept
    : owner_(other.owner_),
      handle_(std::exchange(other.handle_, nullptr)),
      broken_(other.broken_) {}

HandlePool::HandlePool(std::size_t capacity)
    : capacity_(capacity), state_(std::make_unique<State>()) {
  state_->share = new_share(state_->locks);
}

HandlePool::~HandlePool() {
  for (CURL* handle : state_->idle) curl_easy_cleanup(handle);
  if (state_->share != nullptr) curl_share_cleanup(state_->share);
}

std::expected<HandleLease, std::string> HandlePool::acquire(
    std::chrono::steady_clock::time_point deadline) {
  State& s = *state_;
  CURL* handle = nullptr;
  {
    std::unique_lock lock(s.mutex);
    const bool free =
        std::chrono::steady_clock::now() < deadline &&
        s.handle_returned.wait_until(lock, deadline, [&] { return s.lent < capacity_; });
    if (!free) {
      return std::unexpected(
          fmt::format("no exchange could start within the time limit ({} in progress)", s.lent));
    }
    if (!s.idle.empty()) {
      handle = s.idle.back();
      s.idle.pop_back();
    }
    ++s.lent;
  }
  if (handle == nullptr) handle = curl_easy_init();
  if (handle == nullptr) {
    give_back(nullptr, true);
    return std::unexpected("cannot create an HTTP client");
  }
  if (s.share != nullptr) curl_easy_setopt(handle, CURLOPT_SHARE, s.share);
  return HandleLease(*this, handle);
}

void HandlePool::give_back(CURL* handle, bool broken) {
  if (broken && handle != nullptr) {
    curl_easy_cleanup(handle);
    handle = nullptr;
  }
  // The options of the finished request go, with their pointers into its stack; the
  // connections and the share stay.
  if (handle != nullptr) curl_easy_reset(handle);
  {
    std::lock_guard lock(state_->mutex);
    if (handle != nullptr) state_->idle.push_back(handle);
    --state_->lent;
  }
  state_->handle_returned.notify_one();
}

}  // namespace vantro::server::platform
