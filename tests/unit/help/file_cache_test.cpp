/*
 * Checks the timing, size and deletion rules of FileCache on a clock the tests move by hand, so an
 * hour passes at once and limits can be hit to the millisecond. An entry has two spans: it can be
 * handed out for an hour from its store, and it counts as confirmed for one second from the start
 * of the read that vouched for it. A caller takes read_start() before reading a record and passes
 * it back with the result, which lets the cache refuse a record deleted in the meantime. Records
 * are shared pointers, and comparing them tells one stored version from another.
 */
#include "server/help/file_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace vantro::server::help {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using Clock = FileCache::Clock;

// A clock that moves only when the test says so.
class ManualClock {
 public:
  Clock::time_point now() const { return Clock::time_point(Clock::duration(ticks_.load())); }
  void advance(Clock::duration by) { ticks_ += by.count(); }

 private:
  // Atomic, so that a thread of the cache can read the time while the test moves it.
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
  // Lives in the fixture so that it outlasts the cache local to each test, whose clock function
  // reads it through `this`.
  ManualClock clock_;
};

TEST_F(FileCacheTest, AnEntryLivesOneHourFromItsStoreAndHitsDoNotExtendIt) {
  FileCache cache(FileCache::Limits{}, [this] { return clock_.now(); });
  const CachedFile stored = file_of(3);
  cache.set("a", stored);
  clock_.advance(minutes(59));
  EXPECT_EQ(cache.get("a").file, stored);  // the very record, shared
  // 59 + 1 minutes is exactly the hour, and the entry is already gone: the end of the lifetime is
  // exclusive. The hit at minute 59 gained it nothing.
  clock_.advance(minutes(1));
  EXPECT_EQ(cache.get("a").file, nullptr);
  // Expired but still held until the clean-up pass.
  EXPECT_EQ(cache.size(), 1u);
  cache.delete_expired();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.content_bytes(), 0u);
  EXPECT_EQ(cache.get("unknown").file, nullptr);
}

TEST_F(FileCacheTest, StoringAgainReplacesTheRecordAndItsLifetime) {
  FileCache cache(FileCache::Limits{}, [this] { return clock_.now(); });
  cache.set("a", file_of(3));
  clock_.advance(minutes(40));
  const CachedFile newer = file_of(5);
  cache.set("a", newer);
  // 80 minutes after the first store but only 40 after the second, so the entry lives only if the
  // second store restarted the hour.
  clock_.advance(minutes(40));
  EXPECT_EQ(cache.get("a").file, newer);
  // 5 and not 8: the bytes of the replaced record must be taken off the total.
  EXPECT_EQ(cache.content_bytes(), 5u);
  cache.delete_expired();
  EXPECT_EQ(cache.size(), 1u);
}

TEST_F(FileCacheTest, TheCleanUpRemovesOnlyExpiredEntries) {
  FileCache cache(FileCache::Limits{}, [this] { return clock_.now(); });
  cache.set("old", file_of(1));
  clock_.advance(minutes(30));
  cache.set("young", file_of(2));
  // The old entry is now 61 minutes of age and the young one 31.
  clock_.advance(minutes(31));
  cache.delete_expired();
  EXPECT_EQ(cache.get("old").file, nullptr);
  EXPECT_NE(cache.get("young").file, nullptr);
  EXPECT_EQ(cache.content_bytes(), 2u);
}

TEST_F(FileCacheTest, WhenFullTheEntriesClosestToExpiryLeaveFirst) {
  FileCache cache(FileCache::Limits{.max_content_bytes = 10}, [this] { return clock_.now(); });
  for (const char* id : {"first", "second", "third"}) {
    cache.set(id, file_of(4));
    // Spaces the stores a minute apart, so that the entries differ in expiry and the order of
    // eviction is fixed.
    clock_.advance(minutes(1));
  }
  // 12 bytes would not fit: the first leaves for the third.
  EXPECT_EQ(cache.get("first").file, nullptr);
  EXPECT_NE(cache.get("second").file, nullptr);
  EXPECT_NE(cache.get("third").file, nullptr);
  EXPECT_EQ(cache.content_bytes(), 8u);
  // 8 + 10 is 18; dropping one entry leaves 14, dropping both leaves 10, which just fits because
  // the bound is inclusive.
  cache.set("big", file_of(10));
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.content_bytes(), 10u);
  // A record larger than the whole bound is not kept, and replaces nothing else.
  cache.set("huge", file_of(11));
  EXPECT_EQ(cache.get("huge").file, nullptr);
  EXPECT_NE(cache.get("big").file, nullptr);
}

TEST_F(FileCacheTest, OnlyTheUploadersDeleteDropsTheEntry) {
  FileCache cache(FileCache::Limits{}, [this] { return clock_.now(); });
  cache.set("a", file_of(3, 7));
  // User 8 did not upload the file, so this deletion must leave the entry in place.
  cache.erase_if_uploaded_by("a", 8);
  EXPECT_NE(cache.get("a").file, nullptr);
  cache.erase_if_uploaded_by("a", 7);
  EXPECT_EQ(cache.get("a").file, nullptr);
  EXPECT_EQ(cache.content_bytes(), 0u);
  // An id that is not held is ignored.
  cache.erase_if_uploaded_by("never stored", 7);
}

TEST_F(FileCacheTest, ARecordReadBeforeADeletionIsNotStored) {
  FileCache cache(FileCache::Limits{}, [this] { return clock_.now(); });
  const FileCache::ReadStart before_read = cache.read_start();
  // Deleted (by its uploader, or anyone: the cache cannot tell) while the record was read.
  cache.erase_if_uploaded_by("a", 7);
  cache.set_unless_deleted_since("a", file_of(3, 7), before_read);
  EXPECT_EQ(cache.get("a").file, nullptr);
  // A read begun after the deletion may store again, so a deletion does not bar the id for good.
  cache.set_unless_deleted_since("a", file_of(3, 7), cache.read_start());
  EXPECT_NE(cache.get("a").file, nullptr);
}

TEST_F(FileCacheTest, AnEntryIsConfirmedForOneSecondFromTheStartOfItsRead) {
  FileCache cache(FileCache::Limits{}, [this] { return clock_.now(); });
  const FileCache::ReadStart read = cache.read_start();
  clock_.advance(milliseconds(400));  // the statement's own time
  const CachedFile stored = file_of(3);
  cache.set_unless_deleted_since("a", stored, read);
  // 400 + 599 is 999 ms since the read began, the last confirmed millisecond. Counting from the
  // store instead would keep the entry confirmed for another 400 ms.
  clock_.advance(milliseconds(599));
  EXPECT_TRUE(cache.get("a").confirmed);
  clock_.advance(milliseconds(1));
  // Still held and handed out, but to be confirmed before it is served.
  const FileCache::Lookup due = cache.get("a");
  EXPECT_EQ(due.file, stored);
  EXPECT_FALSE(due.confirmed);
}

TEST_F(FileCacheTest, AConfirmationCountsFromTheStartOfItsRead) {
  FileCache cache(FileCache::Limits{}, [this] { return clock_.now(); });
  const CachedFile stored = file_of(3);
  cache.set("a", stored);
  clock_.advance(minutes(5));
  const FileCache::ReadStart read = cache.read_start();
  clock_.advance(milliseconds(300));
  cache.confirm("a", stored, read);
  EXPECT_TRUE(cache.get("a").confirmed);
  // 300 + 700 ms since the read began ends the second, though only 700 ms have passed since
  // confirm() was called.
  clock_.advance(milliseconds(700));
  EXPECT_FALSE(cache.get("a").confirmed);
  // A confirmation that started earlier than the last one moves nothing back.
  const FileCache::ReadStart later = cache.read_start();
  cache.confirm("a", stored, later);
  cache.confirm("a", stored, read);
  EXPECT_TRUE(cache.get("a").confirmed);
  // The lifetime still runs from the store.
  clock_.advance(minutes(55));
  // The store is now 60 minutes and one second back; the confirmations on the way have not
  // prolonged it.
  EXPECT_EQ(cache.get("a").file, nullptr);
}

TEST_F(FileCacheTest, AConfirmationOrADropOfAnotherRecordLeavesTheEntryAlone) {
  FileCache cache(FileCache::Limits{}, [this] { return clock_.now(); });
  const CachedFile older = file_of(3);
  const CachedFile newer = file_of(4);
  cache.set("a", newer);
  // Lets the second of confirmation run out, so that only an accepted confirm() could make the
  // entry confirmed again.
  clock_.advance(minutes(1));
  cache.confirm("a", older, cache.read_start());
  EXPECT_FALSE(cache.get("a").confirmed);
  // Drops the entry only if it still holds this very record, so a caller with an outdated copy
  // cannot throw out a newer one.
  cache.erase_if_holding("a", older);
  EXPECT_EQ(cache.get("a").file, newer);
  cache.confirm("never stored", older, cache.read_start());
  EXPECT_EQ(cache.size(), 1u);

  cache.erase_if_holding("a", newer);
  EXPECT_EQ(cache.get("a").file, nullptr);
  EXPECT_EQ(cache.content_bytes(), 0u);
}

TEST_F(FileCacheTest, TheCleanUpThreadStopsWithTheCache) {
  // A pass every 30 minutes: destroying the cache must not wait for the next one.
  auto cache = std::make_unique<FileCache>(FileCache::Limits{});
  cache->set("a", file_of(1));
  // The destructor has to wake the clean-up thread; if it slept until its next pass, the test
  // would hang here.
  cache.reset();
  SUCCEED();
}

}  // namespace
}  // namespace vantro::server::help
