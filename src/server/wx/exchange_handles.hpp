// The HTTP client handles of the code-to-session exchanges: a small pool whose size is the
// number of exchanges that may run at once.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>

namespace vantro::server::wx {

// At most this many exchanges run at once; a login past it waits for one to end.
inline constexpr std::size_t kMaxWxExchanges = 16;

class ExchangeHandles;

// One handle lent to one exchange, given back when the lease ends. A handle given back
// keeps its open connection to the endpoint for the next exchange, unless the lease was
// marked broken.
class ExchangeLease {
 public:
  ExchangeLease(ExchangeHandles& owner, CURL* handle) : owner_(&owner), handle_(handle) {}
  ~ExchangeLease();
  ExchangeLease(ExchangeLease&& other) noexcept;
  ExchangeLease& operator=(ExchangeLease&&) = delete;
  ExchangeLease(const ExchangeLease&) = delete;
  ExchangeLease& operator=(const ExchangeLease&) = delete;

  CURL* get() const { return handle_; }
  // The exchange failed: the handle is closed rather than lent again, so that nothing a
  // failed transfer left behind reaches the next one.
  void mark_broken() { broken_ = true; }

 private:
  ExchangeHandles* owner_;
  CURL* handle_;
  bool broken_ = false;
};

class ExchangeHandles {
 public:
  ExchangeHandles();
  ~ExchangeHandles();
  ExchangeHandles(const ExchangeHandles&) = delete;
  ExchangeHandles& operator=(const ExchangeHandles&) = delete;

  // A handle with default options, joined to the pool's share of DNS answers and TLS
  // sessions, the one given back last first (its connection is the most likely to be open).
  // Fails when none is free by `deadline` (at once when it has passed), or when no handle
  // can be made.
  std::expected<ExchangeLease, std::string> acquire(std::chrono::steady_clock::time_point deadline);

 private:
  friend class ExchangeLease;
  struct State;

  void give_back(CURL* handle, bool broken);

  std::unique_ptr<State> state_;
};

// The process's pool; made on first use and never destroyed, since a worker may still be in
// an exchange while the process ends.
ExchangeHandles& exchange_handles();

}  // namespace vantro::server::wx
