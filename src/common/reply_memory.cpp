#include "common/reply_memory.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace vantro {

namespace {

// The budget's count under a mutex: replies that wait for room sleep on the condition until
// another reply gives some back.
struct Budget {
  std::mutex mutex;
  std::condition_variable room_given_back;
  std::uint64_t limit = kReplyMemoryBudget;
  std::uint64_t used = 0;
  std::chrono::steady_clock::duration wait = kReplyRoomWait;
  // Replies waiting for room, in the order they came.
  std::vector<const ReplyShare*> waiting;

  // Whether everything in use is held by replies that wait: none of it will come back.
  bool stuck() const {
    std::uint64_t held_by_waiting = 0;
    for (const ReplyShare* share : waiting) held_by_waiting += share->bytes();
    return held_by_waiting == used;
  }
  // Whether `share` is the waiting reply that gives up: the one holding least, the latest of
  // equals.
  bool yields(const ReplyShare* share) const {
    const ReplyShare* least = nullptr;
    for (const ReplyShare* waiter : waiting) {
      if (least == nullptr || waiter->bytes() <= least->bytes()) least = waiter;
    }
    return least == share;
  }
};

Budget& budget() {
  static Budget instance;
  return instance;
}

thread_local ReplyShare* current_share = nullptr;

}  // namespace

ReplyShare::ReplyShare(ReplyShare&& other) noexcept : bytes_(std::exchange(other.bytes_, 0)) {}

ReplyShare& ReplyShare::operator=(ReplyShare&& other) noexcept {
  if (this == &other) return *this;
  release();
  bytes_ = std::exchange(other.bytes_, 0);
  return *this;
}

// Replies grow as they read, so several can each hold part of what they need and wait for
// the rest; when every byte is held by waiting replies none can go on, and the one holding
// least (the latest to come, of equals) gives up so that the others can.
void ReplyShare::grow(std::uint64_t bytes) {
  if (bytes == 0) return;
  Budget& b = budget();
  std::unique_lock lock(b.mutex);
  if (bytes > b.limit) throw NoReplyRoom();
  const auto fits = [&] { return b.used <= b.limit - bytes; };
  if (!fits()) {
    const auto give_up_at = std::chrono::steady_clock::now() + b.wait;
    b.waiting.push_back(this);
    bool gave_up = false;
    while (!fits() && !gave_up) {
      gave_up =
          (b.stuck() && b.yields(this)) ||
          (b.room_given_back.wait_until(lock, give_up_at) == std::cv_status::timeout && !fits());
    }
    std::erase(b.waiting, this);
    if (gave_up) {
      b.room_given_back.notify_all();  // the others see one waiter fewer
      throw NoReplyRoom();
    }
  }
  b.used += bytes;
  bytes_ += bytes;
}

void ReplyShare::cover(std::uint64_t bytes) {
  Budget& b = budget();
  std::lock_guard lock(b.mutex);
  b.used += bytes;
  bytes_ += bytes;
}

void ReplyShare::shrink_to(std::uint64_t total) {
  if (total >= bytes_) return;
  Budget& b = budget();
  {
    std::lock_guard lock(b.mutex);
    b.used -= bytes_ - total;
    bytes_ = total;
  }
  b.room_given_back.notify_all();
}

ReplyShare ReplyShare::split(std::uint64_t bytes) {
  ReplyShare part;
  part.bytes_ = std::min(bytes, bytes_);
  bytes_ -= part.bytes_;
  return part;
}

std::uint64_t reply_memory_in_use() {
  std::lock_guard lock(budget().mutex);
  return budget().used;
}

void set_reply_memory_budget(std::uint64_t bytes) {
  std::lock_guard lock(budget().mutex);
  budget().limit = bytes;
}

void set_reply_room_wait(std::chrono::steady_clock::duration wait) {
  std::lock_guard lock(budget().mutex);
  budget().wait = wait;
}

ReplyShare* exchange_current_reply_share(ReplyShare* share) {
  return std::exchange(current_share, share);
}

ReplyShare* current_reply_share() {
  return current_share;
}

CurrentReplyShare::CurrentReplyShare(ReplyShare& share)
    : previous_(std::exchange(current_share, &share)) {}

CurrentReplyShare::~CurrentReplyShare() {
  current_share = previous_;
}

}  // namespace vantro
