#include "common/reply_memory.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "common/coroutine.hpp"

namespace vantro {

namespace {

// The count is atomic, so that replies that find room (every reply, while the budget is not
// short) take and give back bytes without a lock: a handler counts each row it reads, and
// with a lock every reply on every core met the others at it for each row. Replies that wait
// for room do so under the mutex, on the condition, until another reply gives some back;
// one that gives back looks for waiters after its count has dropped, and a waiter counts
// itself before it looks for room, so no room given back is missed.
struct Budget {
  std::atomic<std::uint64_t> used = 0;
  std::atomic<std::uint64_t> limit = kReplyMemoryBudget;
  std::atomic<std::size_t> waiter_count = 0;
  std::mutex mutex;
  std::condition_variable room_given_back;
  std::chrono::steady_clock::duration wait = kReplyRoomWait;
  // Replies waiting for room, in the order they came.
  std::vector<const ReplyShare*> waiting;
  // Those of them that wait inside a coroutine (they hold no thread).
  std::vector<std::shared_ptr<CoroutineWait>> waiting_coroutines;

  bool fits(std::uint64_t bytes, std::uint64_t in_use) const {
    const std::uint64_t most = limit.load();
    return in_use <= most && bytes <= most - in_use;
  }
  // Takes `bytes` if they fit under the limit.
  bool try_take(std::uint64_t bytes) {
    std::uint64_t now = used.load();
    do {
      if (!fits(bytes, now)) return false;
    } while (!used.compare_exchange_weak(now, now + bytes));
    return true;
  }

  void give_back(std::uint64_t bytes) {
    used.fetch_sub(bytes);
    if (waiter_count.load() == 0) return;
    std::lock_guard lock(mutex);
    room_changed();
  }

  // Wakes every waiting reply; under the mutex.
  void room_changed() {
    room_given_back.notify_all();
    for (auto& waiter : waiting_coroutines) waiter->wake();
    waiting_coroutines.clear();
  }

  // Whether everything that was in use when `in_use` was read is held by replies that wait:
  // none of it will come back. Under the mutex; the shares of waiting replies do not change
  // while they wait.
  bool stuck(std::uint64_t in_use) const {
    std::uint64_t held_by_waiting = 0;
    for (const ReplyShare* share : waiting) held_by_waiting += share->bytes();
    return held_by_waiting == in_use;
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

ReplyShare::ReplyShare(ReplyShare&& other) noexcept
    : bytes_(std::exchange(other.bytes_, 0)), spare_(std::exchange(other.spare_, 0)) {}

ReplyShare& ReplyShare::operator=(ReplyShare&& other) noexcept {
  if (this == &other) return *this;
  release();
  bytes_ = std::exchange(other.bytes_, 0);
  spare_ = std::exchange(other.spare_, 0);
  return *this;
}

// Replies grow as they read, so several can each hold part of what they need and wait for
// the rest; when every byte is held by waiting replies none can go on, and the one holding
// least (the latest to come, of equals) gives up so that the others can.
// A reply takes room ahead only while the budget has that much to spare, so that under a
// short budget every reply holds exactly what it counted.
void ReplyShare::grow(std::uint64_t bytes) {
  if (bytes == 0) return;
  take_turns();  // a reply that grows is being read or encoded: a long stretch of work
  if (bytes <= spare_) {
    spare_ -= bytes;
    return;
  }
  Budget& b = budget();
  if (bytes > b.limit.load()) throw NoReplyRoom();
  const std::uint64_t needed = bytes - std::exchange(spare_, 0);
  if (b.try_take(needed + kReplySpareRoom)) {
    bytes_ += needed + kReplySpareRoom;
    spare_ = kReplySpareRoom;
    return;
  }
  if (!b.try_take(needed)) wait_for_room(needed);
  bytes_ += needed;
}

// Takes `bytes` once they fit, or throws NoReplyRoom (see grow).
void ReplyShare::wait_for_room(std::uint64_t bytes) {
  Budget& b = budget();
  std::unique_lock lock(b.mutex);
  ++b.waiter_count;
  b.waiting.push_back(this);
  const auto give_up_at = std::chrono::steady_clock::now() + b.wait;
  const auto timed_out = [&] {
    if (current_coroutine() != nullptr) return wait_in_coroutine(b, lock, give_up_at);
    return b.room_given_back.wait_until(lock, give_up_at) == std::cv_status::timeout;
  };
  // Replies that find room change the count without the mutex: whether this one is stuck is
  // judged on one reading of the count, at which it did not fit.
  bool taken = false;
  bool gave_up = false;
  while (!taken && !gave_up) {
    const std::uint64_t in_use = b.used.load();
    if (b.fits(bytes, in_use)) {
      taken = b.try_take(bytes);
    } else if (b.stuck(in_use) && b.yields(this)) {
      gave_up = true;
    } else {
      const bool out_of_time = timed_out();
      taken = b.try_take(bytes);
      gave_up = out_of_time && !taken;
    }
  }
  std::erase(b.waiting, this);
  --b.waiter_count;
  if (gave_up) {
    b.room_changed();  // the others see one waiter fewer
    throw NoReplyRoom();
  }
}

void ReplyShare::cover(std::uint64_t bytes) {
  budget().used += bytes;
  bytes_ += bytes;
}

void ReplyShare::shrink_to(std::uint64_t total) {
  if (total >= bytes_) return;
  const std::uint64_t grown = bytes_ - spare_;
  const std::uint64_t given = bytes_ - total;
  bytes_ = total;
  spare_ = total - std::min(grown, total);
  budget().give_back(given);
}

// The part moved is of what the share has grown into; its spare room stays.
ReplyShare ReplyShare::split(std::uint64_t bytes) {
  ReplyShare part;
  part.bytes_ = std::min(bytes, bytes_ - spare_);
  bytes_ -= part.bytes_;
  return part;
}

std::uint64_t reply_memory_in_use() {
  return budget().used.load();
}

void set_reply_memory_budget(std::uint64_t bytes) {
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
