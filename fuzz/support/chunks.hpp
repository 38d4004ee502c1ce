// Cutting an input into pieces the way a network might deliver it: the cuts depend only on
// the bytes, so that a crash reproduces from its input alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vantro::fuzz {

// Pieces of at most `largest` bytes (at least 1), of sizes drawn from a hash of `bytes`.
inline std::vector<std::string_view> arbitrary_chunks(std::string_view bytes, std::size_t largest) {
  std::uint64_t state = 1469598103934665603ull;  // FNV-1a over the input seeds the cuts
  for (const char c : bytes) state = (state ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  std::vector<std::string_view> chunks;
  while (!bytes.empty()) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    const std::size_t size = 1 + static_cast<std::size_t>(state % (largest == 0 ? 1 : largest));
    chunks.push_back(bytes.substr(0, size));
    bytes.remove_prefix(chunks.back().size());
  }
  return chunks;
}

inline std::vector<std::string_view> byte_chunks(std::string_view bytes) {
  return arbitrary_chunks(bytes, 1);
}

}  // namespace vantro::fuzz
