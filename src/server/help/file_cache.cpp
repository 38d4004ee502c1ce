#include "server/help/file_cache.hpp"

#include <utility>

namespace vantro::server::help {

FileCache::FileCache(Limits limits, std::function<Clock::time_point()> now)
    : limits_(limits),
      now_(std::move(now)),
      cleanup_([this](std::stop_token stop) { run_cleanup(std::move(stop)); }) {}

// The clean-up thread is stopped (its wait wakes on the stop request) and joined first, as
// the last member.
FileCache::~FileCache() = default;

CachedFile FileCache::get(std::string_view uuid) const {
  std::shared_lock lock(mutex_);
  const auto found = entries_.find(uuid);
  if (found == entries_.end() || found->second.expiry->first <= now_()) return nullptr;
  return found->second.file;
}

void FileCache::set(const std::string& uuid, CachedFile file) {
  std::unique_lock lock(mutex_);
  store(uuid, std::move(file));
}

void FileCache::set_unless_deleted_since(const std::string& uuid, CachedFile file,
                                         std::uint64_t deletions_before_read) {
  std::unique_lock lock(mutex_);
  if (deletions_ == deletions_before_read) store(uuid, std::move(file));
}

void FileCache::erase_if_uploaded_by(std::string_view uuid, std::int32_t uploader) {
  std::unique_lock lock(mutex_);
  ++deletions_;
  const auto found = entries_.find(uuid);
  if (found != entries_.end() && found->second.file->UserId == uploader) erase(found);
}

std::uint64_t FileCache::deletions() const {
  std::shared_lock lock(mutex_);
  return deletions_;
}

void FileCache::delete_expired() {
  std::unique_lock lock(mutex_);
  const Clock::time_point now = now_();
  while (!expiry_order_.empty() && expiry_order_.begin()->first <= now) {
    erase(entries_.find(expiry_order_.begin()->second));
  }
}

std::size_t FileCache::size() const {
  std::shared_lock lock(mutex_);
  return entries_.size();
}

std::uint64_t FileCache::content_bytes() const {
  std::shared_lock lock(mutex_);
  return content_bytes_;
}

void FileCache::store(const std::string& uuid, CachedFile file) {
  const std::uint64_t bytes = file->FileContent.size();
  if (const auto old = entries_.find(uuid); old != entries_.end()) erase(old);
  if (bytes > limits_.max_content_bytes) return;
  evict_until_room_for(bytes);
  const auto expiry = expiry_order_.emplace(now_() + limits_.lifetime, uuid);
  entries_.emplace(uuid, Entry{std::move(file), expiry});
  content_bytes_ += bytes;
}

void FileCache::erase(Entries::iterator entry) {
  content_bytes_ -= entry->second.file->FileContent.size();
  expiry_order_.erase(entry->second.expiry);
  entries_.erase(entry);
}

// Every entry lives equally long, so the one closest to expiry is also the oldest.
void FileCache::evict_until_room_for(std::uint64_t bytes) {
  while (!expiry_order_.empty() && content_bytes_ + bytes > limits_.max_content_bytes) {
    erase(entries_.find(expiry_order_.begin()->second));
  }
}

void FileCache::run_cleanup(std::stop_token stop) {
  std::unique_lock lock(cleanup_mutex_);
  while (!cleanup_wake_.wait_for(lock, stop, limits_.cleanup_interval, [] { return false; })) {
    if (stop.stop_requested()) return;
    delete_expired();
  }
}

FileCache& fileCache() {
  static FileCache cache(FileCache::Limits{});
  return cache;
}

CachedFile GetFileCache(std::string_view file_uuid) {
  return fileCache().get(file_uuid);
}

void SetFileCache(const std::string& file_uuid, CachedFile data,
                  std::uint64_t deletions_before_read) {
  fileCache().set_unless_deleted_since(file_uuid, std::move(data), deletions_before_read);
}

std::uint64_t FileCacheDeletions() {
  return fileCache().deletions();
}

void DeleteFileCache(std::string_view file_uuid, std::int32_t uploader) {
  fileCache().erase_if_uploaded_by(file_uuid, uploader);
}

}  // namespace vantro::server::help
