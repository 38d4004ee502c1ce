// The in-memory file cache of downloads: stored files by file id, each for a fixed lifetime
// from when it was stored (a hit does not extend it). Bounded by the content it holds: when a
// new entry would pass the bound, the entries closest to expiry leave first. Records are
// shared read-only between requests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "dao/file.hpp"

namespace vantro::server::help {

inline constexpr auto kFileCacheLifetime = std::chrono::hours(1);
inline constexpr auto kFileCacheCleanupInterval = std::chrono::minutes(30);
// Content held at most: 16 files of the largest size.
inline constexpr std::uint64_t kFileCacheMaxContentBytes = 256ull * 1024 * 1024;

using CachedFile = std::shared_ptr<const dao::File>;

class FileCache {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    Clock::duration lifetime = kFileCacheLifetime;
    Clock::duration cleanup_interval = kFileCacheCleanupInterval;
    std::uint64_t max_content_bytes = kFileCacheMaxContentBytes;
  };

  // `now` is the clock that lifetimes run on (tests pass their own). The clean-up pass runs
  // every cleanup_interval on a thread of its own until the cache is destroyed.
  explicit FileCache(Limits limits, std::function<Clock::time_point()> now = &Clock::now);
  ~FileCache();
  FileCache(const FileCache&) = delete;
  FileCache& operator=(const FileCache&) = delete;

  // The record stored under `uuid`, or nullptr; an entry past its lifetime is a miss even
  // before the clean-up pass has removed it.
  CachedFile get(std::string_view uuid) const;
  // Stores `file` for a whole lifetime from now, replacing any entry of `uuid`. A record
  // whose content alone passes the bound is not stored.
  void set(const std::string& uuid, CachedFile file);
  // The same for a record read from the database when deletions() was `deletions_before_read`:
  // after a deletion since then the record may be one that has just been deleted, so it is
  // not stored (the next download reads it again).
  void set_unless_deleted_since(const std::string& uuid, CachedFile file,
                                std::uint64_t deletions_before_read);
  // A deletion: removes the entry of `uuid` when its file belongs to `uploader`, and counts.
  void erase_if_uploaded_by(std::string_view uuid, std::int32_t uploader);
  // Deletions so far.
  std::uint64_t deletions() const;
  // Removes every entry past its lifetime.
  void delete_expired();

  std::size_t size() const;
  std::uint64_t content_bytes() const;

 private:
  using ExpiryOrder = std::multimap<Clock::time_point, std::string>;
  struct Entry {
    CachedFile file;
    ExpiryOrder::iterator expiry;
  };
  using Entries = std::map<std::string, Entry, std::less<>>;

  void store(const std::string& uuid, CachedFile file);  // with the lock held
  void erase(Entries::iterator entry);
  void evict_until_room_for(std::uint64_t bytes);
  void run_cleanup(std::stop_token stop);

  const Limits limits_;
  const std::function<Clock::time_point()> now_;
  mutable std::shared_mutex mutex_;
  Entries entries_;
  ExpiryOrder expiry_order_;  // soonest first
  std::uint64_t content_bytes_ = 0;
  std::uint64_t deletions_ = 0;

  std::mutex cleanup_mutex_;
  std::condition_variable_any cleanup_wake_;
  std::jthread cleanup_;  // last: it stops before the members above go
};

// The process's cache, made on first use and living until the process ends.
FileCache& fileCache();

// The cached record of a file id, or nullptr (also for an expired entry).
CachedFile GetFileCache(std::string_view file_uuid);
// Stores `data`, read from the database when FileCacheDeletions() was `deletions_before_read`,
// under the id for one hour from now, replacing any earlier entry; not stored when a deletion
// came in between.
void SetFileCache(const std::string& file_uuid, CachedFile data,
                  std::uint64_t deletions_before_read);
std::uint64_t FileCacheDeletions();
// A file's own deletion: its entry leaves this process's cache.
void DeleteFileCache(std::string_view file_uuid, std::int32_t uploader);

}  // namespace vantro::server::help
