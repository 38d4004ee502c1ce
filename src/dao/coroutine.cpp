#include "dao/coroutine.hpp"

#include <fcntl.h>
#include <mysql.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace vantro::dao {

namespace asio = boost::asio;

// Looks at every armed watch a few times a second. Watches register for their lifetime, so
// the look never meets one that is gone.
class Watchdog {
 public:
  // Never destroyed: connections may close during the process's exit.
  static Watchdog& instance() {
    static auto* dog = new Watchdog;
    return *dog;
  }
  void add(SocketWatch* watch) {
    std::lock_guard lock(mutex_);
    watches_.insert(watch);
    if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  void remove(SocketWatch* watch) {
    std::lock_guard lock(mutex_);
    watches_.erase(watch);
  }

 private:
  static constexpr auto kTick = std::chrono::milliseconds(200);

  void run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
      tick_.wait_for(lock, stop, kTick, [] { return false; });
      const std::int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
      for (SocketWatch* watch : watches_) watch->expire_by(now);
    }
  }

  std::mutex mutex_;
  std::condition_variable_any tick_;
  std::unordered_set<SocketWatch*> watches_;
  std::jthread thread_;  // last: stops before the set goes
};

namespace {

// Guards every change of which loop a socket is on: rare, since sockets keep their loop.
std::mutex& registrations() {
  static std::mutex mutex;
  return mutex;
}

asio::execution_context& context_of(const asio::any_io_executor& executor) {
  return asio::query(executor, asio::execution::context);
}

const void* loop_of(const asio::any_io_executor& executor) {
  return &context_of(executor);
}

}  // namespace

// The sockets registered on one event loop. Made after the loop's first descriptor, so that
// the loop shuts it down before the descriptors' own service and the reactor, while the
// sockets can still be taken off.
class LoopWatches : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit LoopWatches(asio::execution_context& context) : service(context) {}

  void add(SocketWatch* watch) { watches_.insert(watch); }
  void remove(SocketWatch* watch) { watches_.erase(watch); }

 private:
  void shutdown() override {
    const std::lock_guard lock(registrations());
    for (SocketWatch* watch : watches_) watch->release_locked();
    watches_.clear();
  }

  std::unordered_set<SocketWatch*> watches_;  // under the registrations' lock
};

SocketWatch::SocketWatch(int fd) : watched_(fd), duplicate_(::fcntl(fd, F_DUPFD_CLOEXEC, 0)) {
  Watchdog::instance().add(this);
}

void SocketWatch::arm(std::chrono::steady_clock::time_point deadline) {
  deadline_.store(deadline.time_since_epoch().count(), std::memory_order_relaxed);
}

bool SocketWatch::disarm() {
  return deadline_.exchange(kUnarmed, std::memory_order_relaxed) != kExpired;
}

void SocketWatch::expire_by(std::int64_t now) {
  std::int64_t deadline = deadline_.load(std::memory_order_relaxed);
  if (deadline == kUnarmed || deadline == kExpired || deadline > now) return;
  // Only the deadline seen is expired: a call that ended and armed a new one meanwhile
  // keeps it.
  if (deadline_.compare_exchange_strong(deadline, kExpired, std::memory_order_relaxed)) {
    if (duplicate_ >= 0) ::shutdown(duplicate_, SHUT_RDWR);
  }
}

SocketWatch::~SocketWatch() {
  Watchdog::instance().remove(this);
  leave_loop();
  if (duplicate_ >= 0) ::close(duplicate_);
}

void SocketWatch::leave_loop() {
  if (loop() == nullptr) return;
  const std::lock_guard lock(registrations());
  leave_loop_locked();
}

void SocketWatch::leave_loop_locked() {
  if (loop_.load(std::memory_order_relaxed) == nullptr) return;  // on none, or its loop shut down
  asio::use_service<LoopWatches>(context_of(descriptor_->get_executor())).remove(this);
  release_locked();
}

void SocketWatch::release_locked() {
  descriptor_->release();  // the duplicate stays open
  descriptor_.reset();
  loop_.store(nullptr, std::memory_order_release);
}

void SocketWatch::move_to_loop(const asio::any_io_executor& executor) {
  const std::lock_guard lock(registrations());
  leave_loop_locked();
  descriptor_.emplace(executor, duplicate_);
  asio::use_service<LoopWatches>(context_of(executor)).add(this);
  loop_.store(loop_of(executor), std::memory_order_release);
}

// The event loop watches its sockets edge-triggered, but queuing a wait re-arms the socket
// (asio's reactor modifies its registration for every such wait), so readiness that came
// between the client library's last read and the wait still ends the wait.
int SocketWatch::wait(int mysql_wait) {
  if (duplicate_ < 0) return MYSQL_WAIT_TIMEOUT;  // nothing to watch: the call fails
  const Suspension away;
  const asio::yield_context& yield = away.yield();
  if (loop() != loop_of(yield.get_executor())) move_to_loop(yield.get_executor());
  const auto type = (mysql_wait & MYSQL_WAIT_WRITE) != 0 ? asio::posix::descriptor_base::wait_write
                    : (mysql_wait & MYSQL_WAIT_READ) != 0
                        ? asio::posix::descriptor_base::wait_read
                        : asio::posix::descriptor_base::wait_error;
  boost::system::error_code failed;
  descriptor_->async_wait(type, yield[failed]);
  // A wait that failed outright would fail again: the call fails as if its time were up.
  if (failed) return MYSQL_WAIT_TIMEOUT;
  return mysql_wait & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT);
}

const void* current_loop() {
  const asio::yield_context* coroutine = current_coroutine();
  return coroutine != nullptr ? loop_of(coroutine->get_executor()) : nullptr;
}

}  // namespace vantro::dao
