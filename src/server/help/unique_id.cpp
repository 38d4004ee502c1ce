#include "server/help/unique_id.hpp"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>

#include "common/sqids.hpp"

namespace vantro::server::help {

namespace {

// Made once before main and only read afterwards, so every request thread shares it.
const Sqids sqlids_sqlids;

constexpr std::uint64_t kMaxRandomPart = 1000;

// One generator for the whole process, seeded unpredictably at first use; the lock makes
// the draws safe from concurrent requests.
class SharedRandom {
 public:
  SharedRandom() {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device()};
    engine_.seed(seed);
  }

  std::uint64_t draw(std::uint64_t max) {
    std::uniform_int_distribution<std::uint64_t> distribution(0, max);
    std::lock_guard lock(mutex_);
    return distribution(engine_);
  }

 private:
  std::mutex mutex_;
  std::mt19937_64 engine_;
};

SharedRandom& shared_random() {
  static SharedRandom random;
  return random;
}

std::uint64_t unix_seconds_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

}  // namespace

std::string GetUniqueIdEachSecond() {
  const std::uint64_t random_part = shared_random().draw(kMaxRandomPart);
  return sqlids_sqlids.encode({unix_seconds_now(), random_part}).value_or("");
}

}  // namespace vantro::server::help
