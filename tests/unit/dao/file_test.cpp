/*
 * Exercises the insert, query, exists and delete functions for stored files on a throwaway
 * database that the fixture creates for each test and publishes as the service those functions
 * use. Rows go in through File_Insert and are checked either through the read functions or with
 * raw SQL through admin, which also reaches soft-deleted rows and can overwrite their timestamps.
 * Reads answer in two layers: the outer result says whether the statement ran, the inner value
 * whether a live row was found.
 */
#include "dao/file.hpp"

#include <gtest/gtest.h>

#include <string>

#include "unit/dao/one_table_test.hpp"

namespace {

namespace dao = vantro::dao;

class FileDaoTest : public vantro::testing::OneTableTest {
 protected:
  FileDaoTest() : OneTableTest("files") {}
};

// Braced initializers run in the order written, so FileSize reads content.size() before content is
// moved into FileContent. The returned copy carries the ID and the stamps that File_Insert wrote
// into the struct.
dao::File stored_file(std::string uuid, std::int32_t uploader, std::string content) {
  dao::File file{.UUID = std::move(uuid),
                 .UserId = uploader,
                 .FileName = "名.png",
                 .FileSize = static_cast<std::uint32_t>(content.size()),
                 .FileType = "image/png",
                 .FileContent = std::move(content)};
  EXPECT_TRUE(dao::File_Insert(file));
  return file;
}

const std::string kId = "0123456789abcdef0123456789abcdef";

TEST_F(FileDaoTest, AnInsertedFileReadsBackWholeWithItsStamps) {
  // The explicit length of 10 is needed because the first byte is NUL: built from the bare
  // literal, the string would be empty.
  const std::string content("\x00\x89PNG\r\n\x1a\n\xff", 10);
  const vantro::Time before = dao::now_func();
  const dao::File inserted = stored_file(kId, 7, content);
  EXPECT_EQ(inserted.ID, 1u);
  EXPECT_GE(inserted.CreatedAt, before);
  EXPECT_EQ(inserted.UpdatedAt, inserted.CreatedAt);

  auto found = dao::File_Query(kId);
  ASSERT_TRUE(found) << found.error().text();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->ID, inserted.ID);
  EXPECT_EQ((*found)->CreatedAt, inserted.CreatedAt);
  EXPECT_EQ((*found)->UpdatedAt, inserted.UpdatedAt);
  EXPECT_FALSE((*found)->DeletedAt);
  EXPECT_EQ((*found)->UUID, kId);
  EXPECT_EQ((*found)->UserId, 7);
  EXPECT_EQ((*found)->FileName, "名.png");
  EXPECT_EQ((*found)->FileSize, 10u);
  EXPECT_EQ((*found)->FileType, "image/png");
  EXPECT_EQ((*found)->FileContent, content);
}

TEST_F(FileDaoTest, ASecondFileWithTheSameIdFailsOnTheUniqueKey) {
  stored_file(kId, 7, "a");
  dao::File again;
  again.UUID = kId;
  again.UserId = 8;
  again.FileContent = "b";
  auto inserted = dao::File_Insert(again);
  ASSERT_FALSE(inserted);
  EXPECT_EQ(inserted.error().code, dao::kErDupEntry);
  EXPECT_EQ(admin("SELECT COUNT(*) FROM files"), "1\n");
}

TEST_F(FileDaoTest, AnUnknownIdIsNotFoundWithoutError) {
  auto found = dao::File_Query(kId);
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_FALSE(*found);
}

TEST_F(FileDaoTest, OnlyALiveFileExists) {
  auto unknown = dao::File_Exists(kId);
  ASSERT_TRUE(unknown) << unknown.error().text();
  EXPECT_FALSE(*unknown);
  stored_file(kId, 7, "a");
  auto live = dao::File_Exists(kId);
  ASSERT_TRUE(live) << live.error().text();
  EXPECT_TRUE(*live);
  ASSERT_TRUE(dao::File_Delete(kId, 7));
  auto deleted = dao::File_Exists(kId);
  ASSERT_TRUE(deleted) << deleted.error().text();
  EXPECT_FALSE(*deleted);
}

TEST_F(FileDaoTest, OnlyTheUploaderDeletesAndTheFirstDeletionTimeStays) {
  stored_file(kId, 7, "a");
  // Old stamps make a change visible: a delete that touched updated_at would replace the 2020
  // value compared at the end.
  admin("UPDATE files SET updated_at = '2020-01-02 03:04:05', created_at = '2020-01-02 03:04:05'");
  // Unknown ids and other users change nothing.
  ASSERT_TRUE(dao::File_Delete("ffffffffffffffffffffffffffffffff", 7));
  ASSERT_TRUE(dao::File_Delete(kId, 8));
  ASSERT_TRUE(*dao::File_Query(kId));

  ASSERT_TRUE(dao::File_Delete(kId, 7));
  EXPECT_FALSE(*dao::File_Query(kId));
  // A fixed deletion time replaces the real one, so a second delete that wrote the column again
  // would show up in the final comparison.
  admin("UPDATE files SET deleted_at = '2021-01-01 00:00:00'");
  ASSERT_TRUE(dao::File_Delete(kId, 7));
  EXPECT_EQ(admin("SELECT updated_at, deleted_at FROM files"),
            "2020-01-02 03:04:05\t2021-01-01 00:00:00.000\n");
}

TEST_F(FileDaoTest, FailuresComeBackUnchanged) {
  admin("RENAME TABLE files TO files_hidden");
  dao::File file;
  file.UUID = kId;
  file.FileContent = "a";
  auto inserted = dao::File_Insert(file);
  auto found = dao::File_Query(kId);
  auto exists = dao::File_Exists(kId);
  auto deleted = dao::File_Delete(kId, 7);
  admin("RENAME TABLE files_hidden TO files");
  for (const dao::DbError* error :
       {&inserted.error(), &found.error(), &exists.error(), &deleted.error()}) {
    EXPECT_EQ(error->code, 1146u) << error->text();
  }
}

}  // namespace
