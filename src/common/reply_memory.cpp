#include "common/reply_memory.hpp"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "common/coroutine.hpp"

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
  // Those of them that wait inside a coroutine (they hold no thread).
  std::vector<std::shared_ptr<CoroutineWait>> waiting_coroutines;

  // Wakes every waiting reply; under the mutex.
  void room_changed() {
    room_given_back.notify_all();
    for (auto& waiter : waiting_coroutines) waiter->wake();
    waiting_coroutines.clear();
  }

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

// Waits inside the current coroutine until room is given back or `give_up_at`; true when the
// time ran out. The budget's lock is let go meanwhile.
bool wait_in_coroutine(Budget& b, std::unique_lock<std::mutex>& lock,
                       std::chrono::steady_clock::time_point give_up_at) {
  auto waiter = std::make_shared<CoroutineWait>(give_up_at);
  b.waiting_coroutines.push_back(waiter);
  const bool woken = waiter->wait(lock);
  std::erase(b.waiting_coroutines, waiter);
  return !woken;
}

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
  take_turns();  // a reply that grows is being read or encoded: a long stretch of work
  Budget& b = budget();
  std::unique_lock lock(b.mutex);
  if (bytes > b.limit) throw NoReplyRoom();
  const auto fits = [&] { return b.used <= b.limit - bytes; };
  if (!fits()) {
    const auto give_up_at = std::chrono::steady_clock::now() + b.wait;
    b.waiting.push_back(this);
    bool gave_up = false;
    const auto timed_out = [&] {
      if (current_coroutine() != nullptr) return wait_in_coroutine(b, lock, give_up_at);
      return b.room_given_back.wait_until(lock, give_up_at) == std::cv_status::timeout;
    };
    while (!fits() && !gave_up) {
      gave_up = (b.stuck() && b.yields(this)) || (timed_out() && !fits());
    }
    std::erase(b.waiting, this);
    if (gave_up) {
      b.room_changed();  // the others see one waiter fewer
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
  std::lock_guard lock(b.mutex);
  b.used -= bytes_ - total;
  bytes_ = total;
  b.room_changed();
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

ReplyShare* current_reply_share() {
  return request_locals().reply_share;
}

CurrentReplyShare::CurrentReplyShare(ReplyShare& share)
    : previous_(std::exchange(request_locals().reply_share, &share)) {}

CurrentReplyShare::~CurrentReplyShare() {
  request_locals().reply_share = previous_;
}

}  // namespace vantro
