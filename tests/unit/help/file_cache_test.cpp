#include "server/help/file_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace vantro::server::help {
namespace {

using std::chrono::minutes;
using Clock = FileCache::Clock;

// A clock that moves only when the test says so.
class ManualClock {
 public:
  Clock::time_point now() const { return Clock::time_point(Clock::duration(ticks_.load())); }
  void advance(Clock::duration by) { ticks_ += by.count(); }

 private:
  std::atomic<Clock::rep> ticks_{0};
};

CachedFile file_of(std::uint64_t bytes, std::int32_t uploader = 1) {
  auto file = std::make_shared<dao::File>();
  file->UserId = uploader;
  file->FileContent.assign(bytes, 'x');
  return file;
}

class FileCacheTest : public ::testing::Test {
 protected:
  ManualClock clock_;
};

TEST_F(FileCacheTest, AnEntryLivesOneHourFromItsStoreAndHitsDoNotExtendIt) {
  FileCache cache(FileCache::Limits{}, [this] { return clock_.now(); });
  const CachedFile stored = file_of(3);
  cache.set("a", stored);
  clock_.advance(minutes(59));
  EXPECT_EQ(cache.get("a"), stored);  // the very record, shared
  clock_.advance(minutes(1));
  EXPECT_EQ(cache.get("a"), nullptr);
  // Expired but still held until the clean-up pass.
  EXPECT_EQ(cache.size(), 1u);
  cache.delete_expired();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.content_bytes(), 0u);
  EXPECT_EQ(cache.get("unknown"), nullptr);
}

TEST_F(FileCacheTest, StoringAgainReplacesTheRecordAndItsLifetime) {
  FileCache cache(FileCache::Limits{}, [this] { return clock_.now(); });
  cache.set("a", file_of(3));
  clock_.advance(minutes(40));
  const CachedFile newer = file_of(5);
  cache.set("a", newer);
  clock_.advance(minutes(40));
  EXPECT_EQ(cache.get("a"), newer);
  EXPECT_EQ(cache.content_bytes(), 5u);
  cache.delete_expired();
  EXPECT_EQ(cache.size(), 1u);
}

TEST_F(FileCacheTest, TheCleanUpRemovesOnlyExpiredEntries) {
  FileCache cache(FileCache::Limits{}, [this] { return clock_.now(); });
  cache.set("old", file_of(1));
  clock_.advance(minutes(30));
  cache.set("young", file_of(2));
  clock_.advance(minutes(31));
  cache.delete_expired();
  EXPECT_EQ(cache.get("old"), nullptr);
  EXPECT_NE(cache.get("young"), nullptr);
  EXPECT_EQ(cache.content_bytes(), 2u);
}

TEST_F(FileCacheTest, WhenFullTheEntriesClosestToExpiryLeaveFirst) {
  FileCache cache(FileCache::Limits{.max_content_bytes = 10}, [this] { return clock_.now(); });
  for (const char* id : {"first", "second", "third"}) {
    cache.set(id, file_of(4));
    clock_.advance(minutes(1));
  }
  // 12 bytes would not fit: the first leaves for the third.
  EXPECT_EQ(cache.get("first"), nullptr);
  EXPECT_NE(cache.get("second"), nullptr);
  EXPECT_NE(cache.get("third"), nullptr);
  EXPECT_EQ(cache.content_bytes(), 8u);
  cache.set("big", file_of(10));
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.content_bytes(), 10u);
  // A record larger than the whole bound is not kept, and replaces nothing else.
  cache.set("huge", file_of(11));
  EXPECT_EQ(cache.get("huge"), nullptr);
  EXPECT_NE(cache.get("big"), nullptr);
}

TEST_F(FileCacheTest, OnlyTheUploadersDeleteDropsTheEntry) {
  FileCache cache(FileCache::Limits{}, [this] { return clock_.now(); });
  cache.set("a", file_of(3, 7));
  cache.erase_if_uploaded_by("a", 8);
  EXPECT_NE(cache.get("a"), nullptr);
  cache.erase_if_uploaded_by("a", 7);
  EXPECT_EQ(cache.get("a"), nullptr);
  EXPECT_EQ(cache.content_bytes(), 0u);
  cache.erase_if_uploaded_by("never stored", 7);
}

TEST_F(FileCacheTest, ARecordReadBeforeADeletionIsNotStored) {
  FileCache cache(FileCache::Limits{}, [this] { return clock_.now(); });
  const std::uint64_t before_read = cache.deletions();
  // Deleted (by its uploader, or anyone: the cache cannot tell) while the record was read.
  cache.erase_if_uploaded_by("a", 7);
  cache.set_unless_deleted_since("a", file_of(3, 7), before_read);
  EXPECT_EQ(cache.get("a"), nullptr);
  cache.set_unless_deleted_since("a", file_of(3, 7), cache.deletions());
  EXPECT_NE(cache.get("a"), nullptr);
}

TEST_F(FileCacheTest, TheCleanUpThreadStopsWithTheCache) {
  // A pass every 30 minutes: destroying the cache must not wait for the next one.
  auto cache = std::make_unique<FileCache>(FileCache::Limits{});
  cache->set("a", file_of(1));
  cache.reset();
  SUCCEED();
}

}  // namespace
}  // namespace vantro::server::help
