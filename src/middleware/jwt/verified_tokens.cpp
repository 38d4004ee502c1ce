/*
 * Caches verified claims in a fixed table per thread, so no lock is needed; find and keep reach a
 * token's one slot through slot_of.
 */
#include "middleware/jwt/verified_tokens.hpp"

#include <functional>

namespace vantro::middleware::jwt {

VerifiedTokens& VerifiedTokens::of_this_thread() {
  thread_local VerifiedTokens tokens;
  return tokens;
}

std::size_t VerifiedTokens::slot_of(std::string_view token) {
  return std::hash<std::string_view>{}(token) % kSlots;
}

const Claims* VerifiedTokens::find(std::string_view token, std::uint64_t key_generation) const {
  const Slot& slot = slots_[slot_of(token)];
  // Different tokens can share a slot, so the full text is compared, not just the hash.
  if (slot.key_generation != key_generation || slot.token != token) return nullptr;
  // Points into the slot, so a later keep on this thread can overwrite the claims.
  return &slot.claims;
}

void VerifiedTokens::keep(std::string_view token, std::uint64_t key_generation,
                          const Claims& claims) {
  if (token.size() > kLongestKept) return;
  Slot& slot = slots_[slot_of(token)];
  slot.token.assign(token);
  slot.key_generation = key_generation;
  slot.claims = claims;
}

}  // namespace vantro::middleware::jwt
