/*
 * Appends a request body to an unlinked temporary file, on the calling thread or through the
 * writer executor. Queued bytes count in pending_ until their write has been tried; each queued
 * write then checks whether the stored waiter may run. After a write error later bytes are
 * dropped, but the count still falls, so waiters are not stranded.
 */
#include "http/spill_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace vantro::http {

std::shared_ptr<SpillFile> SpillFile::create(std::optional<boost::asio::any_io_executor> writer,
                                             std::string& failure) {
  std::string path = (std::filesystem::temp_directory_path() / "vantro-body-XXXXXX").string();
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) {
    failure = fmt::format("open {}: {}", path, std::strerror(errno));
    return nullptr;
  }
  ::unlink(path.c_str());
  return std::shared_ptr<SpillFile>(new SpillFile(fd, std::move(writer)));
}

SpillFile::~SpillFile() {
  ::close(fd_);
}

void SpillFile::write(std::string bytes) {
  if (bytes.empty()) return;
  if (!writer_) return write_now(bytes);
  // Counted before posting, so that the writer cannot subtract bytes not yet added.
  pending_ += bytes.size();
  // The file is kept open by the queued write, whatever happens to its body meanwhile.
  boost::asio::post(*writer_, [self = shared_from_this(), bytes = std::move(bytes)] {
    self->write_now(bytes);
    self->pending_ -= bytes.size();
    self->wake_waiter();
  });
}

// Holds no lock while it writes: a slow disk must not hold up the threads that queue.
void SpillFile::write_now(std::string_view bytes) {
  while (!failed_.load() && !bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      std::lock_guard lock(mutex_);
      failure_ = fmt::format("write request body: {}", std::strerror(errno));
      failed_ = true;
      return;
    }
    // A write may be partial: if 4 of 10 bytes went out, the loop continues with the other 6.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void SpillFile::when_pending_at_most(std::uint64_t backlog, std::function<void()> then) {
  {
    std::lock_guard lock(mutex_);
    // Tested under the lock wake_waiter takes, so a write finishing meanwhile either has lowered
    // the count already or finds the waiter stored.
    if (pending_.load() > backlog) {
      waiter_backlog_ = backlog;
      waiter_ = std::move(then);
      return;
    }
  }
  then();
}

void SpillFile::wake_waiter() {
  std::function<void()> waiter;
  {
    std::lock_guard lock(mutex_);
    if (!waiter_ || pending_.load() > waiter_backlog_) return;
    waiter = std::move(waiter_);
    waiter_ = nullptr;
  }
  // Called unlocked, since the callback may re-enter when_pending_at_most, which locks the same
  // mutex.
  waiter();
}

std::string SpillFile::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

}  // namespace vantro::http
