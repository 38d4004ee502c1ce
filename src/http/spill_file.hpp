// The temporary file of a spilled request body. Its writes run on a writer executor (a
// strand of a small pool of its own), so that a slow disk holds up no connection's I/O;
// they run one after another, in the order given.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vantro::http {

class SpillFile : public std::enable_shared_from_this<SpillFile> {
 public:
  // Creates the file, unlinked at once so that it goes away with its descriptor. Without a
  // writer, writes happen at once on the calling thread.
  static std::shared_ptr<SpillFile> create(std::optional<boost::asio::any_io_executor> writer,
                                           std::string& failure);
  ~SpillFile();
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  int fd() const { return fd_; }
  // Queues `bytes` to be appended.
  void write(std::string bytes);
  // Bytes queued and not yet written.
  std::uint64_t pending() const { return pending_.load(); }
  // Calls `then` (on the writer's thread, or at once) when at most `backlog` bytes are
  // pending. One wait at a time.
  void when_pending_at_most(std::uint64_t backlog, std::function<void()> then);
  // The first write error; read it once nothing is pending.
  std::string failure() const;

 private:
  SpillFile(int fd, std::optional<boost::asio::any_io_executor> writer)
      : fd_(fd), writer_(std::move(writer)) {}
  void write_now(std::string_view bytes);
  void wake_waiter();

  int fd_;
  std::optional<boost::asio::any_io_executor> writer_;
  std::atomic<std::uint64_t> pending_ = 0;
  std::atomic<bool> failed_ = false;
  // Guards the failure text and the waiter, never a write.
  mutable std::mutex mutex_;
  std::string failure_;
  std::uint64_t waiter_backlog_ = 0;
  std::function<void()> waiter_;
};

}  // namespace vantro::http
