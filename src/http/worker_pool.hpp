// The threads that run handlers. Handlers block (on the database, on a peer), so the pool
// may hold many threads, but it keeps only a few while requests move: a worker that finishes
// takes the next queued request without sleeping, and an idle worker is woken only when no
// request waits. The pool adds a thread for each request that has waited longer than a set
// time for one (the threads it has are blocked); a thread beyond the steady count that has
// had nothing to do for a while ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "common/coroutine.hpp"

namespace vantro::http {

struct WorkerPoolLimits {
  // Threads started at once and always kept.
  std::size_t steady_threads = 1;
  // The most threads there may be.
  std::size_t max_threads = 1;
  // A request queued this long with every thread busy makes the pool add a thread.
  std::chrono::steady_clock::duration grow_after = std::chrono::milliseconds(10);
  // A thread beyond the steady count that has had no work this long ends.
  std::chrono::steady_clock::duration retire_after = std::chrono::seconds(30);
  // Jobs that may wait for a thread; a job past them is refused.
  std::size_t max_queued = std::numeric_limits<std::size_t>::max();
};

class WorkerPool : public LongWorkThreads {
 public:
  using Job = std::move_only_function<void()>;

  // Starts the steady threads; throws std::system_error when they cannot all start.
  explicit WorkerPool(WorkerPoolLimits limits);
  // Stops and joins (see stop()).
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `job` on one of the pool's threads. False when the job is dropped unrun: every
  // thread is busy and max_queued jobs wait already, or the pool has stopped.
  bool post(Job job) override;

  // Jobs running finish; queued ones are dropped unrun; then every thread is joined.
  void stop();

  // Threads alive now.
  std::size_t threads() const;
  // Jobs waiting for a thread now.
  std::size_t queued() const;

 private:
  struct Queued {
    Job job;
    std::chrono::steady_clock::time_point at;
  };
  // Where a thread waits for work; post() hands a job to the thread that went idle last.
  // Slots live as long as the pool, so that post() may signal one after letting the lock go
  // (the woken thread then finds the lock free).
  struct Slot {
    std::condition_variable wake;
    Job job;
    bool woken = false;
  };
  using Threads = std::list<std::thread>;

  // Threads running now: each holds a slot.
  std::size_t running() const { return slots_.size() - free_slots_.size(); }
  Slot& take_free_slot();
  // Starts a thread on `slot`; it runs the slot's job, if any, before it looks for work.
  bool start_thread(Slot& slot);
  void work(Threads::iterator self, Slot& slot);
  bool wait_for_job(std::unique_lock<std::mutex>& lock, Slot& slot, Job& job);
  void watch();

  const WorkerPoolLimits limits_;
  mutable std::mutex mutex_;
  std::deque<Queued> queue_;
  std::deque<Slot> slots_;         // one per thread there may be
  std::vector<Slot*> free_slots_;  // held by no thread
  std::vector<Slot*> idle_;        // the last to go idle at the back
  Threads threads_;
  std::vector<std::thread> retired_;  // ended threads, joined by the watcher
  bool stopping_ = false;
  // The watcher sleeps while no request waits; post() wakes it when one starts waiting.
  std::condition_variable watcher_wake_;
  bool watcher_asleep_ = false;
  std::thread watcher_;
};

}  // namespace vantro::http
