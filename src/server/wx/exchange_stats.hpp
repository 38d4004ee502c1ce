// Code-to-session exchanges in progress and failed, for the service's figures.
#pragma once

#include <cstdint>

namespace vantro::server::wx {

struct ExchangeStats {
  std::uint64_t in_flight = 0;
  std::uint64_t failed = 0;
};
ExchangeStats exchange_stats();

// Counts an exchange as in progress for its lifetime.
class ExchangeCounted {
 public:
  ExchangeCounted();
  ~ExchangeCounted();
  ExchangeCounted(const ExchangeCounted&) = delete;
  ExchangeCounted& operator=(const ExchangeCounted&) = delete;
  // The exchange gave no OpenID.
  void failed() const;
};

}  // namespace vantro::server::wx
