// The in-memory file cache of downloads: stored files by file id, each for a fixed lifetime
// from when it was stored (a hit does not extend it). Bounded by the content it holds: when a
// new entry would pass the bound, the entries closest to expiry leave first. Records are
// shared read-only between requests.
//
// Other processes on the same database may delete a cached file without this process hearing
// of it, so each entry remembers when its file was last known live: past the confirmation
// interval, a hit must be confirmed against the database before it is served.
#pragma once

#include <atomic>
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
// How long a file known live may be served without asking the database again: the longest a
// delete through another process leaves it served here.
inline constexpr auto kFileCacheConfirmInterval = std::chrono::seconds(1);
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
    Clock::duration confirm_interval = kFileCacheConfirmInterval;
  };

  // What a look-up finds.
  struct Lookup {
    CachedFile file;  // nullptr on a miss
    // The file was known live less than the confirmation interval ago; when false, the
    // record may be served only after the database confirms it (see confirm).
    bool confirmed = false;
  };

  // Taken just before a statement that reads a file or checks that it is live: the row it
  // finds was live at `at` or later, and deletions through this process after `deletions`
  // may have overtaken it.
  struct ReadStart {
    std::uint64_t deletions = 0;
    Clock::time_point at;
  };

  // `now` is the clock that lifetimes run on (tests pass their own). The clean-up pass runs
  // every cleanup_interval on a thread of its own until the cache is destroyed.
  explicit FileCache(Limits limits, std::function<Clock::time_point()> now = &Clock::now);
  ~FileCache();
  FileCache(const FileCache&) = delete;
  FileCache& operator=(const FileCache&) = delete;

  // The record stored under `uuid`, if any; an entry past its lifetime is a miss even before
  // the clean-up pass has removed it.
  Lookup get(std::string_view uuid) const;
  // Stores `file`, known live now, for a whole lifetime from now, replacing any entry of
  // `uuid`. A record whose content alone passes the bound is not stored.
  void set(const std::string& uuid, CachedFile file);
  // The same for a record read from the database by a statement that started at `read`: after
  // a deletion since then the record may be one that has just been deleted, so it is not
  // stored (the next download reads it again). It counts as live from the read's start.
  void set_unless_deleted_since(const std::string& uuid, CachedFile file, ReadStart read);
  // The database found the file of `uuid` live by a statement that started at `read`: the
  // entry counts as confirmed from then, if it still holds `file`.
  void confirm(std::string_view uuid, const CachedFile& file, ReadStart read);
  // The database no longer has the file: drops the entry, if it still holds `file`.
  void erase_if_holding(std::string_view uuid, const CachedFile& file);
  // A deletion: removes the entry of `uuid` when its file belongs to `uploader`, and counts.
  void erase_if_uploaded_by(std::string_view uuid, std::int32_t uploader);
  // Deletions so far, and the time now.
  ReadStart read_start() const;
  // Removes every entry past its lifetime.
  void delete_expired();

  std::size_t size() const;
  std::uint64_t content_bytes() const;

  // Its figures: what it holds now, and look-ups since start.
  struct Stats {
    std::size_t entries = 0;
    std::uint64_t content_bytes = 0;
    std::uint64_t hits = 0;
    std::uint64_t misses = 0;
  };
  Stats stats() const;

 private:
  using ExpiryOrder = std::multimap<Clock::time_point, std::string>;
  struct Entry {
    CachedFile file;
    ExpiryOrder::iterator expiry;
    Clock::time_point confirmed_at;  // the last time the file was known live
  };
  using Entries = std::map<std::string, Entry, std::less<>>;

  void store(const std::string& uuid, CachedFile file,
             Clock::time_point confirmed_at);  // with the lock held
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
  mutable std::atomic<std::uint64_t> hits_ = 0;
  mutable std::atomic<std::uint64_t> misses_ = 0;

  std::mutex cleanup_mutex_;
  std::condition_variable_any cleanup_wake_;
  std::jthread cleanup_;  // last: it stops before the members above go
};

// The process's cache, made on first use and living until the process ends.
FileCache& fileCache();

// The cached record of a file id, if any (none for an expired entry), and whether it was
// confirmed live recently enough to be served as it is.
FileCache::Lookup GetFileCache(std::string_view file_uuid);
// To be taken just before a statement that reads a file or checks that it is live.
FileCache::ReadStart FileCacheReadStart();
// Stores `data`, read from the database by a statement that started at `read`, under the id
// for one hour from now, replacing any earlier entry; not stored when a deletion came in
// between.
void SetFileCache(const std::string& file_uuid, CachedFile data, FileCache::ReadStart read);
// The database found the cached `data` of the id still live by a statement started at `read`.
void ConfirmFileCache(std::string_view file_uuid, const CachedFile& data,
                      FileCache::ReadStart read);
// The database no longer has the cached `data` of the id as a live file.
void DropFileCache(std::string_view file_uuid, const CachedFile& data);
// A file's own deletion: its entry leaves this process's cache.
void DeleteFileCache(std::string_view file_uuid, std::int32_t uploader);

}  // namespace vantro::server::help
