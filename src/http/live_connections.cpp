/*
 * Keeps a locked table of close callbacks under ids that start at 1; drain raises a flag, then
 * calls a copy of them.
 */
#include "http/live_connections.hpp"

#include <vector>

namespace vantro::http {

std::uint64_t LiveConnections::add(std::function<void()> close_if_idle) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = ++next_id_;
  closers_.emplace(id, std::move(close_if_idle));
  return id;
}

void LiveConnections::remove(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  closers_.erase(id);
}

std::size_t LiveConnections::size() const {
  std::lock_guard lock(mutex_);
  return closers_.size();
}

void LiveConnections::drain() {
  draining_ = true;
  std::vector<std::function<void()>> closers;
  {
    std::lock_guard lock(mutex_);
    closers.reserve(closers_.size());
    for (const auto& [id, close_if_idle] : closers_) closers.push_back(close_if_idle);
  }
  // Called without the lock, since a closer that reached remove() on this thread would otherwise
  // deadlock.
  for (const auto& close_if_idle : closers) close_if_idle();
}

}  // namespace vantro::http
