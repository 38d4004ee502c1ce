// Which coroutine of the I/O threads, if any, the calling thread runs, and what the thread
// holds for the request it runs. Code below the HTTP layer (the database calls, the reply
// budget) waits by suspending that coroutine instead of blocking the thread; the request's
// state leaves with the coroutine and comes back with it.
#pragma once

#include <boost/asio/spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace vantro {

class ReplyShare;

// Threads that may take their time over a job (the HTTP workers): where a coroutine whose work
// runs long goes on, so that it holds no I/O thread.
class LongWorkThreads {
 public:
  // False when the job cannot be taken (every thread busy and the queue full).
  virtual bool post(std::move_only_function<void()> job) = 0;

 protected:
  ~LongWorkThreads() = default;
};

// What a thread holds for the request it runs now.
struct RequestLocals {
  const boost::asio::yield_context* coroutine = nullptr;
  ReplyShare* reply_share = nullptr;
  void* log_gathering = nullptr;                       // the logger's gathered lines
  std::chrono::steady_clock::time_point resumed_at{};  // of the coroutine, when it last ran on
  LongWorkThreads* long_work = nullptr;                // of the coroutine (take_turns)
  bool on_long_work_thread = false;                    // it runs there now
};

// How long a coroutine may keep its I/O thread in one go (take_turns).
inline constexpr std::chrono::microseconds kCoroutineSlice{2000};

// The calling thread's. A coroutine may resume on another thread: never keep the reference
// across a suspension.
RequestLocals& request_locals();

// Marks the calling thread as running `yield`'s coroutine for the scope's lifetime; work of it
// that runs long goes on on `long_work` (see take_turns).
class InCoroutine {
 public:
  InCoroutine(const boost::asio::yield_context& yield, LongWorkThreads* long_work = nullptr);
  ~InCoroutine();
  InCoroutine(const InCoroutine&) = delete;
  InCoroutine& operator=(const InCoroutine&) = delete;

 private:
  const boost::asio::yield_context* outer_;
};

// The coroutine the calling thread runs, or nullptr where a wait may block the thread.
const boost::asio::yield_context* current_coroutine();

// Inside a coroutine that has kept its I/O thread for longer than kCoroutineSlice, goes on on
// the coroutine's long-work threads (or, without them, lets the work queued behind it run
// first), so that a handler with much to read or encode delays no other connection; its
// next wait brings it back to the I/O threads. Elsewhere does nothing. Code that goes on for
// long with a request (reading rows, encoding an answer) calls it.
void take_turns();

// Inside a coroutine that take_turns moved to a long-work thread, comes back to its event loop.
void back_to_loop();

// Lives across one suspension of the current coroutine: the thread's request state leaves
// with the coroutine and comes back when it resumes, so whatever the thread runs meanwhile
// starts from none. The coroutine may resume on another I/O thread.
class Suspension {
 public:
  Suspension();
  ~Suspension();
  Suspension(const Suspension&) = delete;
  Suspension& operator=(const Suspension&) = delete;
  const boost::asio::yield_context& yield() const { return *carried_.coroutine; }

 private:
  RequestLocals carried_;
};

// A wait of the current coroutine, under a mutex, for a wake-up from any thread: it holds no
// thread meanwhile. Waiters are kept as shared pointers, since a wake-up may still be on its
// way when its waiter has stopped waiting.
class CoroutineWait : public std::enable_shared_from_this<CoroutineWait> {
 public:
  explicit CoroutineWait(std::chrono::steady_clock::time_point deadline);

  // Lets go of `lock` until woken or `deadline`, and takes it again; true when woken.
  bool wait(std::unique_lock<std::mutex>& lock);
  // Under the same mutex as the wait.
  void wake();

 private:
  boost::asio::steady_timer timer_;
  bool woken_ = false;
};

}  // namespace vantro
