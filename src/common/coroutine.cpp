#include "common/coroutine.hpp"

#include <boost/asio/post.hpp>
#include <memory>
#include <utility>

namespace vantro {

namespace {

thread_local RequestLocals locals;

}  // namespace

RequestLocals& request_locals() {
  return locals;
}

InCoroutine::InCoroutine(const boost::asio::yield_context& yield, LongWorkThreads* long_work)
    : outer_(std::exchange(request_locals().coroutine, &yield)) {
  request_locals().resumed_at = std::chrono::steady_clock::now();
  request_locals().long_work = long_work;
}

InCoroutine::~InCoroutine() {
  request_locals().coroutine = outer_;
  request_locals().long_work = nullptr;
  request_locals().on_long_work_thread = false;
}

const boost::asio::yield_context* current_coroutine() {
  return request_locals().coroutine;
}

Suspension::Suspension() : carried_(std::exchange(request_locals(), RequestLocals{})) {}

// Every wait but the move to a long-work thread resumes on the coroutine's event loop.
Suspension::~Suspension() {
  request_locals() = carried_;
  request_locals().resumed_at = std::chrono::steady_clock::now();
  request_locals().on_long_work_thread = false;
}

namespace {

// Suspends the coroutine and resumes it on one of `threads`; false when they refuse it.
bool move_to(LongWorkThreads& threads) {
  bool taken = false;
  {
    const Suspension away;
    boost::asio::async_initiate<const boost::asio::yield_context&, void()>(
        [&](auto resume) {
          auto shared = std::make_shared<decltype(resume)>(std::move(resume));
          taken = threads.post([shared] { (*shared)(); });
          if (!taken) boost::asio::post(shared->get_executor(), [shared] { (*shared)(); });
        },
        away.yield());
  }
  request_locals().on_long_work_thread = taken;
  return taken;
}

}  // namespace

void take_turns() {
  const RequestLocals& here = request_locals();
  if (here.coroutine == nullptr || here.on_long_work_thread) return;
  if (std::chrono::steady_clock::now() - here.resumed_at < kCoroutineSlice) return;
  if (here.long_work != nullptr && move_to(*here.long_work)) return;
  const Suspension away;
  boost::asio::post(away.yield());
}

void back_to_loop() {
  if (!request_locals().on_long_work_thread) return;
  const Suspension away;
  boost::asio::post(away.yield());
}

}  // namespace vantro

namespace vantro {

CoroutineWait::CoroutineWait(std::chrono::steady_clock::time_point deadline)
    : timer_(current_coroutine()->get_executor(), deadline) {}

bool CoroutineWait::wait(std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  {
    const Suspension away;
    boost::system::error_code ended;
    timer_.async_wait(away.yield()[ended]);
  }
  lock.lock();
  return woken_;
}

// Posted to the waiter's event loop, whose one thread queued the wait before letting go of the
// mutex: the wake-up cannot come before the wait.
void CoroutineWait::wake() {
  woken_ = true;
  boost::asio::post(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
}

}  // namespace vantro
