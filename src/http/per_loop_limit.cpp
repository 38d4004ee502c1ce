#include "http/per_loop_limit.hpp"

#include <boost/asio/steady_timer.hpp>
#include <deque>
#include <unordered_map>

namespace vantro::http {

namespace asio = boost::asio;

namespace {

// A coroutine waiting for a place. The place is handed to it directly, so that one that
// arrives meanwhile cannot take it first.
struct Waiter {
  asio::steady_timer wake;
  bool granted = false;
};

}  // namespace

struct PerLoopLimit::LoopCount {
  std::size_t running = 0;
  std::deque<Waiter*> waiting;

  void leave() {
    if (waiting.empty()) {
      --running;
      return;
    }
    Waiter* next = waiting.front();
    waiting.pop_front();
    next->granted = true;
    next->wake.cancel();
  }
};

namespace {

// The counts of one loop, one per limit used on it. They live as long as the loop, past the
// coroutines that a stopping loop destroys.
class LoopCounts : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit LoopCounts(asio::execution_context& context) : service(context) {}
  PerLoopLimit::LoopCount& of(const PerLoopLimit* limit) { return counts_[limit]; }

 private:
  void shutdown() override {}
  // Nodes of an unordered map keep their address as it grows.
  std::unordered_map<const PerLoopLimit*, PerLoopLimit::LoopCount> counts_;
};

}  // namespace

PerLoopLimit::Place::~Place() {
  if (count_ != nullptr) count_->leave();
}

PerLoopLimit::Place PerLoopLimit::enter(PerLoopLimit* limit, const asio::yield_context& yield) {
  if (limit == nullptr) return Place();
  auto& loop = asio::query(yield.get_executor(), asio::execution::context);
  LoopCount& count = asio::use_service<LoopCounts>(loop).of(limit);
  if (count.running < limit->per_loop_ && count.waiting.empty()) {
    ++count.running;
    return Place(&count);
  }
  Waiter waiter{asio::steady_timer(yield.get_executor(), asio::steady_timer::time_point::max())};
  count.waiting.push_back(&waiter);
  try {
    boost::system::error_code woken;  // by the cancel of leave()
    waiter.wake.async_wait(yield[woken]);
  } catch (...) {
    // A stopping loop unwinds the coroutine: its place, or its turn, goes to the next.
    if (waiter.granted) {
      count.leave();
    } else {
      std::erase(count.waiting, &waiter);
    }
    throw;
  }
  return Place(&count);
}

}  // namespace vantro::http
