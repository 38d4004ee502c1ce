// HTTP client handles for the platform's endpoints: a small pool whose size is the number of
// requests that may run at once. Each kind of request (the login's exchange, the content
// check) has a pool of its own, so that one kind never waits for the other's handles.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>

namespace vantro::server::platform {

class HandlePool;

// One handle lent to one request, given back when the lease ends. A handle given back keeps
// its open connection to the endpoint for the next request, unless the lease was marked
// broken.
class HandleLease {
 public:
  HandleLease(HandlePool& owner, CURL* handle) : owner_(&owner), handle_(handle) {}
  ~HandleLease();
  HandleLease(HandleLease&& other) noexcept;
  HandleLease& operator=(HandleLease&&) = delete;
  HandleLease(const HandleLease&) = delete;
  HandleLease& operator=(const HandleLease&) = delete;

  CURL* get() const { return handle_; }
  // The request failed: the handle is closed rather than lent again, so that nothing a
  // failed transfer left behind reaches the next one.
  void mark_broken() { broken_ = true; }

 private:
  HandlePool* owner_;
  CURL* handle_;
  bool broken_ = false;
};

class HandlePool {
 public:
  // At most `capacity` handles are lent at once.
  explicit HandlePool(std::size_t capacity);
  ~HandlePool();
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;

  // A handle with default options, joined to the pool's share of DNS answers and TLS
  // sessions, the one given back last first (its connection is the most likely to be open).
  // Fails when none is free by `deadline` (at once when it has passed), or when no handle
  // can be made.
  std::expected<HandleLease, std::string> acquire(std::chrono::steady_clock::time_point deadline);

  std::size_t capacity() const { return capacity_; }

 private:
  friend class HandleLease;
  struct State;

  void give_back(CURL* handle, bool broken);

  std::size_t capacity_;
  std::unique_ptr<State> state_;
};

}  // namespace vantro::server::platform
