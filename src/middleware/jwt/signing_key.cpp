/*
 * Keeps one process-wide HMAC key and a counter that goes up each time the key is replaced.
 */
#include "middleware/jwt/signing_key.hpp"

#include <atomic>
#include <utility>

namespace vantro::middleware::jwt {

namespace {

std::string& stored_key() {
  static std::string key;
  return key;
}

// Starts at 1 because generation 0 marks an empty slot in VerifiedTokens.
std::atomic<std::uint64_t> key_generation{1};

}  // namespace

void set_signing_key(std::string key) {
  stored_key() = std::move(key);
  key_generation.fetch_add(1, std::memory_order_relaxed);
}

const std::string& signing_key() {
  return stored_key();
}

std::uint64_t signing_key_generation() {
  return key_generation.load(std::memory_order_relaxed);
}

}  // namespace vantro::middleware::jwt
