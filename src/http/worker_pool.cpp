#include "http/worker_pool.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace vantro::http {

using Clock = std::chrono::steady_clock;

WorkerPool::WorkerPool(WorkerPoolLimits limits) : limits_(limits), slots_(limits.max_threads) {
  for (Slot& slot : slots_) free_slots_.push_back(&slot);
  std::unique_lock lock(mutex_);
  for (std::size_t i = 0; i < limits_.steady_threads; ++i) {
    if (!start_thread(take_free_slot())) {
      lock.unlock();
      stop();
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                              "cannot start the worker threads");
    }
  }
  lock.unlock();
  if (limits_.max_threads > limits_.steady_threads) watcher_ = std::thread([this] { watch(); });
}

WorkerPool::~WorkerPool() {
  stop();
}

bool WorkerPool::post(Job job) {
  std::unique_lock lock(mutex_);
  if (stopping_) return false;
  if (!idle_.empty()) {
    Slot* idle = idle_.back();
    idle_.pop_back();
    idle->job = std::move(job);
    idle->woken = true;
    lock.unlock();
    idle->wake.notify_one();
    return true;
  }
  if (queue_.size() >= limits_.max_queued) return false;
  queue_.push_back(Queued{std::move(job), Clock::now()});
  if (watcher_asleep_) {
    watcher_asleep_ = false;
    watcher_wake_.notify_one();
  }
  return true;
}

void WorkerPool::stop() {
  std::deque<Queued> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (Slot* idle : idle_) {
      idle->woken = true;
      idle->wake.notify_one();
    }
    idle_.clear();
    watcher_wake_.notify_one();
    dropped.swap(queue_);
  }
  dropped.clear();
  // Once stopping, no thread is added, retired or removed from the lists.
  if (watcher_.joinable()) watcher_.join();
  const auto join = [](std::thread& thread) {
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
  };
  std::ranges::for_each(threads_, join);
  std::ranges::for_each(retired_, join);
}

std::size_t WorkerPool::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

std::size_t WorkerPool::threads() const {
  std::lock_guard lock(mutex_);
  return running();
}

WorkerPool::Slot& WorkerPool::take_free_slot() {
  Slot* slot = free_slots_.back();
  free_slots_.pop_back();
  return *slot;
}

// The caller holds the lock; the new thread touches its list entry only under it. When no
// thread can be made, the slot (and any job in it) is left to the caller.
bool WorkerPool::start_thread(Slot& slot) {
  auto self = threads_.emplace(threads_.end());
  try {
    *self = std::thread([this, self, &slot] { work(self, slot); });
  } catch (const std::system_error&) {
    threads_.erase(self);
    return false;
  }
  return true;
}

void WorkerPool::work(Threads::iterator self, Slot& slot) {
  std::unique_lock lock(mutex_);
  Job job = std::move(slot.job);  // the request that the thread was started for, if any
  while (job || wait_for_job(lock, slot, job)) {
    lock.unlock();
    job();
    job = nullptr;  // what the job holds is released outside the lock
    lock.lock();
  }
  free_slots_.push_back(&slot);
  if (stopping_) return;
  retired_.push_back(std::move(*self));
  threads_.erase(self);
  watcher_wake_.notify_one();
}

// Takes the oldest queued job, or waits to be handed one. False when the thread should end:
// the pool stops, or the thread is beyond the steady count and had nothing to do for a while.
bool WorkerPool::wait_for_job(std::unique_lock<std::mutex>& lock, Slot& slot, Job& job) {
  while (!stopping_) {
    if (!queue_.empty()) {
      job = std::move(queue_.front().job);
      queue_.pop_front();
      return true;
    }
    slot.woken = false;
    idle_.push_back(&slot);
    const auto woken = [&] { return slot.woken; };
    if (running() > limits_.steady_threads) {
      slot.wake.wait_for(lock, limits_.retire_after, woken);
    } else {
      slot.wake.wait(lock, woken);
    }
    if (slot.job) {
      job = std::move(slot.job);
      return true;
    }
    if (!slot.woken) {
      std::erase(idle_, &slot);
      if (running() > limits_.steady_threads) return false;
    }
  }
  return false;
}

// Adds a thread for each request that has waited too long while the pool has room, handing it
// that request; joins the threads that ended. Sleeps while nothing is queued.
void WorkerPool::watch() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!retired_.empty()) {
      std::vector<std::thread> ended = std::exchange(retired_, {});
      lock.unlock();
      for (std::thread& thread : ended) thread.join();
      lock.lock();
      continue;
    }
    if (queue_.empty()) {
      watcher_asleep_ = true;
      watcher_wake_.wait(lock);
      watcher_asleep_ = false;
      continue;
    }
    const Clock::time_point now = Clock::now();
    const Clock::time_point due = queue_.front().at + limits_.grow_after;
    if (now >= due && !free_slots_.empty()) {
      const Clock::time_point queued_at = queue_.front().at;
      Slot& slot = take_free_slot();
      slot.job = std::move(queue_.front().job);
      queue_.pop_front();
      if (start_thread(slot)) continue;
      // Out of threads for now: the request keeps its place, and growth is tried again later.
      queue_.push_front(Queued{std::move(slot.job), queued_at});
      free_slots_.push_back(&slot);
    }
    watcher_wake_.wait_until(lock, now >= due ? now + limits_.grow_after : due);
  }
}

}  // namespace vantro::http
