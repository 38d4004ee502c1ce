// Asks the database server for a sign of life on a connection of its own, so that the answer
// says whether the server answers, not whether the pool has a connection free. One ping runs
// at a time on the probe's thread; callers that ask meanwhile wait for the next one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "dao/database.hpp"
#include "dao/dsn.hpp"

namespace vantro::dao {

class DatabaseProbe {
 public:
  // The probe's connection waits at most `limit` to connect, read or write.
  DatabaseProbe(Dsn dsn, std::chrono::seconds limit);
  ~DatabaseProbe();
  DatabaseProbe(const DatabaseProbe&) = delete;
  DatabaseProbe& operator=(const DatabaseProbe&) = delete;

  // Whether a ping that started after this call was answered within `wait`; else the reason.
  std::expected<void, std::string> ping(std::chrono::milliseconds wait);

 private:
  std::expected<void, std::string> ping_once();
  void run(std::stop_token stop);

  const Dsn dsn_;
  const std::chrono::seconds limit_;
  DbConnectionPtr connection_;  // the probe thread's only

  std::mutex mutex_;
  std::condition_variable_any asked_;
  std::condition_variable answered_;
  std::uint64_t requested_ = 0;
  std::uint64_t completed_ = 0;
  std::expected<void, std::string> last_answer_;
  std::jthread thread_;  // last: it stops before the members above go
};

}  // namespace vantro::dao
