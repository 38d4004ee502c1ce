// Tokens this thread has verified lately. A client sends the same token with every request,
// and decoding it, parsing its claims and computing its HMAC cost more than the rest of a
// small request's checks; a token found here skips them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "middleware/jwt/claims.hpp"

namespace vantro::middleware::jwt {

class VerifiedTokens {
 public:
  static VerifiedTokens& of_this_thread();

  // The claims of exactly this token text if it verified under the key of `key_generation`
  // (signing_key_generation()). Its time claims are the caller's to check: they change with
  // the clock, not with the text.
  const Claims* find(std::string_view token, std::uint64_t key_generation) const;
  // Remembers a token that verified, in place of the one its slot held.
  void keep(std::string_view token, std::uint64_t key_generation, const Claims& claims);

 private:
  // A few callers per thread at a time are the common case; a slot per hash keeps a look-up
  // to one comparison and the memory to this many tokens.
  static constexpr std::size_t kSlots = 32;
  // Tokens the service issues are about 200 bytes; longer ones are verified every time.
  static constexpr std::size_t kLongestKept = 1024;

  struct Slot {
    std::string token;
    std::uint64_t key_generation = 0;  // 0: empty
    Claims claims;
  };
  static std::size_t slot_of(std::string_view token);

  std::array<Slot, kSlots> slots_;
};

}  // namespace vantro::middleware::jwt
