// Which coroutine of the I/O threads, if any, the calling thread runs, and what the thread
// holds for the request it runs. Code below the HTTP layer (the database calls, the reply
// budget) waits by suspending that coroutine instead of blocking the thread; the request's
// state leaves with the coroutine and comes back with it.
#pragma once

#include <boost/asio/spawn.hpp>

namespace vantro {

class ReplyShare;

// What a thread holds for the request it runs now.
struct RequestLocals {
  const boost::asio::yield_context* coroutine = nullptr;
  ReplyShare* reply_share = nullptr;
  void* log_gathering = nullptr;  // the logger's gathered lines
};

// The calling thread's. A coroutine may resume on another thread: never keep the reference
// across a suspension.
RequestLocals& request_locals();

// Marks the calling thread as running `yield`'s coroutine for the scope's lifetime.
class InCoroutine {
 public:
  explicit InCoroutine(const boost::asio::yield_context& yield);
  ~InCoroutine();
  InCoroutine(const InCoroutine&) = delete;
  InCoroutine& operator=(const InCoroutine&) = delete;

 private:
  const boost::asio::yield_context* outer_;
};

// The coroutine the calling thread runs, or nullptr where a wait may block the thread.
const boost::asio::yield_context* current_coroutine();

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

}  // namespace vantro
