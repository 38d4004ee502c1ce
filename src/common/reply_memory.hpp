// What replies hold in memory across all connections together, from the rows a handler reads
// through the encoded answer to its last byte sent. Each reply holds a share of one budget;
// a reply that cannot get room within kReplyRoomWait gives up with NoReplyRoom, which the
// transport answers with a plain 503 and closes.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>

namespace vantro {

inline constexpr std::uint64_t kReplyMemoryBudget = 256ull * 1024 * 1024;
inline constexpr auto kReplyRoomWait = std::chrono::seconds(5);
// Room a reply takes ahead of what it counts, while the budget has it to spare: a handler
// counts every row it reads, and one count changed by every core for every row kept the
// cores waiting on each other. A reply then changes the shared count once per this much.
inline constexpr std::uint64_t kReplySpareRoom = 64 * 1024;

struct NoReplyRoom : std::runtime_error {
  NoReplyRoom() : std::runtime_error("no room for the reply") {}
};

// One reply's part of the budget; it goes back when the share is destroyed, released or
// moved from.
class ReplyShare {
 public:
  ReplyShare() = default;
  ReplyShare(ReplyShare&& other) noexcept;
  ReplyShare& operator=(ReplyShare&& other) noexcept;
  ReplyShare(const ReplyShare&) = delete;
  ReplyShare& operator=(const ReplyShare&) = delete;
  ~ReplyShare() { release(); }

  // What the share holds of the budget, its spare room included.
  std::uint64_t bytes() const { return bytes_; }
  // Grows the share by `bytes`, from its spare room first, waiting up to kReplyRoomWait for
  // the room other replies give back; throws NoReplyRoom when none came (or when the bytes
  // could never fit).
  void grow(std::uint64_t bytes);
  // Counts `bytes` that are held already, room or not.
  void cover(std::uint64_t bytes);
  // Gives back what the share holds past `total`, spare room first.
  void shrink_to(std::uint64_t total);
  void release() { shrink_to(0); }
  // Moves `bytes` of this share (at most what it has grown into) into a share of their own, for
  // memory that outlives this reply (content shared by several replies).
  ReplyShare split(std::uint64_t bytes);

 private:
  void wait_for_room(std::uint64_t bytes);

  std::uint64_t bytes_ = 0;
  std::uint64_t spare_ = 0;  // of bytes_, taken ahead and not yet grown into
};

// What all replies hold together now.
std::uint64_t reply_memory_in_use();
// Tests make room scarce without building hundreds of megabytes.
void set_reply_memory_budget(std::uint64_t bytes);
void set_reply_room_wait(std::chrono::steady_clock::duration wait);

// The share of the reply the calling thread builds; null outside a handler. Code that reads
// rows or encodes an answer counts them here.
ReplyShare* current_reply_share();

// Makes `share` the calling thread's current share for its lifetime.
class CurrentReplyShare {
 public:
  explicit CurrentReplyShare(ReplyShare& share);
  ~CurrentReplyShare();
  CurrentReplyShare(const CurrentReplyShare&) = delete;
  CurrentReplyShare& operator=(const CurrentReplyShare&) = delete;

 private:
  ReplyShare* previous_;
};

// Counts `bytes` against the calling thread's share, if it has one.
inline void count_reply_bytes(std::uint64_t bytes) {
  if (ReplyShare* share = current_reply_share()) share->grow(bytes);
}

}  // namespace vantro
