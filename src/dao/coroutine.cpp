#include "dao/coroutine.hpp"

#include <mysql.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/async_result.hpp>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <system_error>

#include "common/reply_memory.hpp"
#include "logger/gathered_lines.hpp"

namespace vantro::dao {

namespace asio = boost::asio;

namespace {

short poll_events(int mysql_wait) {
  short events = 0;
  if ((mysql_wait & MYSQL_WAIT_READ) != 0) events |= POLLIN;
  if ((mysql_wait & MYSQL_WAIT_WRITE) != 0) events |= POLLOUT;
  if ((mysql_wait & MYSQL_WAIT_EXCEPT) != 0) events |= POLLPRI;
  return events;
}

// Whether the socket is ready right now, without waiting.
bool ready_now(int fd, short events) {
  pollfd probe{fd, events, 0};
  return ::poll(&probe, 1, 0) != 0;
}

}  // namespace

Suspension::Suspension()
    : coroutine_(exchange_current_coroutine(nullptr)),
      reply_share_(exchange_current_reply_share(nullptr)),
      gathered_lines_(logger::GatheredLines::exchange_current(nullptr)) {}

Suspension::~Suspension() {
  exchange_current_coroutine(coroutine_);
  exchange_current_reply_share(reply_share_);
  logger::GatheredLines::exchange_current(gathered_lines_);
}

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
  if (descriptor_) {
    boost::system::error_code ignored;
    descriptor_->close(ignored);  // closes the duplicate
  } else if (duplicate_ >= 0) {
    ::close(duplicate_);
  }
}

// The wait is queued before the socket is looked at: the event loop reports a socket only
// when it becomes ready, so readiness that came between the client library's last read and
// the queuing would otherwise be missed. Ready already, the queued wait is ended at once.
int SocketWatch::wait(int mysql_wait) {
  const short events = poll_events(mysql_wait);
  if (duplicate_ < 0) return mysql_wait;  // no descriptor to watch: let the library fail
  const Suspension away;
  const asio::yield_context& yield = away.yield();
  if (!descriptor_) descriptor_.emplace(yield.get_executor(), duplicate_);
  const auto type = (events & POLLOUT) != 0 ? asio::posix::descriptor_base::wait_write
                    : (events & POLLIN) != 0 ? asio::posix::descriptor_base::wait_read
                                             : asio::posix::descriptor_base::wait_error;
  boost::system::error_code ec;
  asio::async_initiate<const asio::yield_context&, void(boost::system::error_code)>(
      [this, type, events](auto handler) {
        descriptor_->async_wait(type, std::move(handler));
        if (ready_now(duplicate_, events)) descriptor_->cancel();
      },
      yield[ec]);
  // A wait that failed outright would fail again: the call fails as if its time were up.
  if (ec && ec != asio::error::operation_aborted) return MYSQL_WAIT_TIMEOUT;
  return mysql_wait & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT);
}

}  // namespace vantro::dao
