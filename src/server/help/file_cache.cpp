/*
 * Keeps file records in a map by id beside an index ordered by expiry; store and erase change both
 * together with the byte count, so their callers hold the exclusive lock. A download takes
 * read_start before its database read and hands it back to set_unless_deleted_since or confirm,
 * which judge the result by it. The free functions at the end forward to one cache for the whole
 * process.
 */
#include "server/help/file_cache.hpp"

#include <algorithm>
#include <utility>

namespace vantro::server::help {

FileCache::FileCache(Limits limits, std::function<Clock::time_point()> now)
    : limits_(limits),
      now_(std::move(now)),
      cleanup_([this](std::stop_token stop) { run_cleanup(std::move(stop)); }) {}

// The clean-up thread is stopped (its wait wakes on the stop request) and joined first, as
// the last member.
FileCache::~FileCache() = default;

FileCache::Lookup FileCache::get(std::string_view uuid) const {
  std::shared_lock lock(mutex_);
  const auto found = entries_.find(uuid);
  const Clock::time_point now = now_();
  if (found == entries_.end() || found->second.expiry->first <= now) {
    // Look-ups run in parallel under the shared lock, so the counters are atomic.
    misses_.fetch_add(1, std::memory_order_relaxed);
    return {};
  }
  hits_.fetch_add(1, std::memory_order_relaxed);
  const Entry& entry = found->second;
  return {entry.file, now - entry.confirmed_at < limits_.confirm_interval};
}

void FileCache::set(const std::string& uuid, CachedFile file) {
  std::unique_lock lock(mutex_);
  store(uuid, std::move(file), now_());
}

void FileCache::set_unless_deleted_since(const std::string& uuid, CachedFile file, ReadStart read) {
  std::unique_lock lock(mutex_);
  // A deletion of any id counts, as no history per file is kept: with 5 at the read's start and 6
  // now, the record is left out.
  if (deletions_ == read.deletions) store(uuid, std::move(file), read.at);
}

void FileCache::confirm(std::string_view uuid, const CachedFile& file, ReadStart read) {
  std::unique_lock lock(mutex_);
  const auto found = entries_.find(uuid);
  if (found == entries_.end() || found->second.file != file) return;
  // Confirmations may arrive out of order; an earlier read that finishes late must not move the
  // time back.
  found->second.confirmed_at = std::max(found->second.confirmed_at, read.at);
}

void FileCache::erase_if_holding(std::string_view uuid, const CachedFile& file) {
  std::unique_lock lock(mutex_);
  const auto found = entries_.find(uuid);
  if (found != entries_.end() && found->second.file == file) erase(found);
}

void FileCache::erase_if_uploaded_by(std::string_view uuid, std::int32_t uploader) {
  std::unique_lock lock(mutex_);
  // Counted even when no entry matches: a download may have read the row already and not stored it
  // yet.
  ++deletions_;
  const auto found = entries_.find(uuid);
  if (found != entries_.end() && found->second.file->UserId == uploader) erase(found);
}

FileCache::ReadStart FileCache::read_start() const {
  std::shared_lock lock(mutex_);
  return {deletions_, now_()};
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

FileCache::Stats FileCache::stats() const {
  std::shared_lock lock(mutex_);
  return Stats{.entries = entries_.size(),
               .content_bytes = content_bytes_,
               .hits = hits_.load(std::memory_order_relaxed),
               .misses = misses_.load(std::memory_order_relaxed)};
}

std::uint64_t FileCache::content_bytes() const {
  std::shared_lock lock(mutex_);
  return content_bytes_;
}

void FileCache::store(const std::string& uuid, CachedFile file, Clock::time_point confirmed_at) {
  const std::uint64_t bytes = file->FileContent.size();
  // The old entry leaves before the size check, so a replacement too large to store still removes
  // it.
  if (const auto old = entries_.find(uuid); old != entries_.end()) erase(old);
  if (bytes > limits_.max_content_bytes) return;
  evict_until_room_for(bytes);
  // The entry keeps its place in the index, so erase removes exactly that one even among equal
  // expiry times.
  const auto expiry = expiry_order_.emplace(now_() + limits_.lifetime, uuid);
  entries_.emplace(uuid, Entry{std::move(file), expiry, confirmed_at});
  content_bytes_ += bytes;
}

void FileCache::erase(Entries::iterator entry) {
  // The size and the index position come from the entry, so the entry itself goes last.
  content_bytes_ -= entry->second.file->FileContent.size();
  expiry_order_.erase(entry->second.expiry);
  entries_.erase(entry);
}

// Every entry lives equally long, so the one closest to expiry is also the oldest.
void FileCache::evict_until_room_for(std::uint64_t bytes) {
  // With 250 MiB held of 256, a 10 MiB record evicts until at most 246 MiB remain.
  while (!expiry_order_.empty() && content_bytes_ + bytes > limits_.max_content_bytes) {
    erase(entries_.find(expiry_order_.begin()->second));
  }
}

void FileCache::run_cleanup(std::stop_token stop) {
  std::unique_lock lock(cleanup_mutex_);
  // The predicate never holds, so the wait returns false on a timeout and on a stop request alike;
  // the check below tells them apart.
  while (!cleanup_wake_.wait_for(lock, stop, limits_.cleanup_interval, [] { return false; })) {
    if (stop.stop_requested()) return;
    delete_expired();
  }
}

FileCache& fileCache() {
  static FileCache cache(FileCache::Limits{});
  return cache;
}

FileCache::Lookup GetFileCache(std::string_view file_uuid) {
  return fileCache().get(file_uuid);
}

FileCache::ReadStart FileCacheReadStart() {
  return fileCache().read_start();
}

void SetFileCache(const std::string& file_uuid, CachedFile data, FileCache::ReadStart read) {
  fileCache().set_unless_deleted_since(file_uuid, std::move(data), read);
}

void ConfirmFileCache(std::string_view file_uuid, const CachedFile& data,
                      FileCache::ReadStart read) {
  fileCache().confirm(file_uuid, data, read);
}

void DropFileCache(std::string_view file_uuid, const CachedFile& data) {
  fileCache().erase_if_holding(file_uuid, data);
}

void DeleteFileCache(std::string_view file_uuid, std::int32_t uploader) {
  fileCache().erase_if_uploaded_by(file_uuid, uploader);
}

}  // namespace vantro::server::help
