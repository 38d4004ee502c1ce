// The DDL text of the owned tables and the comparison with what the server reports, without
// a server.
#include "dao/schema_diff.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "dao/schema.hpp"
#include "dao/schema_ddl.hpp"

namespace vantro::dao {
namespace {

// Throws on an unknown name, so a renamed table ends the test with that name in the message.
const TableDef& table_named(std::string_view name) {
  for (const TableDef& table : migrated_tables()) {
    if (table.name == name) return table;
  }
  throw std::invalid_argument(std::string(name));
}

TEST(SchemaTest, TablesAreMigratedInTheirOrder) {
  std::vector<std::string_view> names;
  for (const TableDef& table : migrated_tables()) names.push_back(table.name);
  EXPECT_EQ(names, (std::vector<std::string_view>{"chat_records", "files", "drafts", "post_likes",
                                                  "post_comments", "posts", "bluetooths"}));
}

// DDL cannot take placeholders, so its texts must read the same in every escape mode of the
// server: no backslash anywhere, and each comment wrapped in its own apostrophes.
TEST(SchemaTest, TextsNeedNoEscapesBeyondDoubledQuotes) {
  for (const TableDef& table : migrated_tables()) {
    for (const ColumnDef& column : table.columns) {
      for (std::string_view text :
           {table.name, column.name, column.type, column.comment, column.index, column.unique}) {
        EXPECT_EQ(text.find_first_of("\\`"), std::string_view::npos) << text;
      }
      // A column without a comment has nothing to check, and front() on an empty view is
      // undefined.
      if (column.comment.empty()) continue;
      // These apostrophes belong to the comment text itself, not to the SQL literal around it. The
      // server therefore reports them back, and the comparison expects them, as in `'帖子标题'`.
      EXPECT_EQ(column.comment.front(), '\'') << column.comment;
      EXPECT_EQ(column.comment.back(), '\'') << column.comment;
    }
  }
}

TEST(SchemaTest, IndexNamesAndColumnsNeedNoEscapes) {
  for (const TableDef& table : migrated_tables()) {
    for (const IndexDef& index : table.indexes) {
      EXPECT_EQ(index.name.find_first_of("\\`"), std::string_view::npos) << index.name;
      for (std::string_view column : index.columns) {
        EXPECT_EQ(column.find_first_of("\\`"), std::string_view::npos) << column;
      }
    }
  }
}

TEST(SchemaDdlTest, QuotesDoubleTheirQuoteCharacter) {
  // Text that brings its own apostrophes comes out with three at each end: one opens or closes the
  // literal and two stand for the one in the text. The column comments in the DDL expected further
  // down show the same.
  EXPECT_EQ(quote_text("'帖子'"), "'''帖子'''");
  EXPECT_EQ(quote_text("it's"), "'it''s'");
  EXPECT_EQ(quote_identifier("character"), "`character`");
  EXPECT_EQ(quote_identifier("a`b"), "`a``b`");
}

TEST(SchemaDdlTest, CreateTableListsColumnsThenKeysThenIndexesThenUniqueKeys) {
  // The statement is compared as one string, so the order of the parts and the `, ` between them
  // count. An index on a single column is named idx_, table, column.
  EXPECT_EQ(create_table_sql(table_named("chat_records")),
            "CREATE TABLE `chat_records` ("
            "`id` bigint unsigned NOT NULL AUTO_INCREMENT COMMENT '''聊天记录ID''', "
            "`created_at` datetime(0) COMMENT '''记录时间，由数据库自动创建''', "
            "`user_id` int NOT NULL COMMENT '''用户Id''', "
            "`character_id` int NOT NULL COMMENT '''角色Id''', "
            "`direction` tinyint COMMENT '''发送方向。1:用户->角色。 2:角色->用户''', "
            "`message` text NOT NULL COMMENT '''消息内容''', "
            "PRIMARY KEY (`id`), "
            "INDEX `idx_chat_records_created_at` (`created_at`), "
            "INDEX `idx_chat_records_user_id` (`user_id`), "
            "INDEX `idx_chat_records_character_id` (`character_id`))");
  // The unique key comes last, under a name starting with uni_, and `device_id` gets no plain
  // index beside it. The id has no NOT NULL here, unlike that of chat_records, though the primary
  // key makes it so on the server.
  EXPECT_EQ(create_table_sql(table_named("bluetooths")),
            "CREATE TABLE `bluetooths` ("
            "`id` bigint unsigned AUTO_INCREMENT, "
            "`device_id` varchar(191) NOT NULL COMMENT '''设备Id，唯一标识每个蓝牙设备''', "
            "`device_name` longtext COMMENT '''蓝牙名称''', "
            "`device_type` longtext COMMENT '''设备类型''', "
            "`user_id` int COMMENT '''用户ID''', "
            "PRIMARY KEY (`id`), "
            "INDEX `idx_bluetooths_user_id` (`user_id`), "
            "CONSTRAINT `uni_bluetooths_device_id` UNIQUE (`device_id`))");
  // No PRIMARY KEY and no unique key: the table itself lets the same pair in twice. The index over
  // both columns follows the single-column ones.
  EXPECT_EQ(create_table_sql(table_named("post_likes")),
            "CREATE TABLE `post_likes` ("
            "`post_id` bigint unsigned NOT NULL COMMENT '''帖子''', "
            "`user_id` int NOT NULL COMMENT '''点赞者''', "
            "`created_at` datetime(0), "
            "INDEX `idx_post_likes_post_id` (`post_id`), "
            "INDEX `idx_post_likes_user_id` (`user_id`), "
            "INDEX `idx_post_likes_post_id_user_id` (`post_id`, `user_id`))");
}

TEST(SchemaDiffTest, CanonicalTypeReadsEachServersSpellingAlike) {
  struct Case {
    std::string_view reported;
    std::string_view canonical;
  };
  // A display width on an integer is dropped, since some servers report it and others don't:
  // `int(10) unsigned` and `int unsigned` are the same column. The number stays where it changes
  // what is stored, as in varchar(255) or datetime(3); datetime(0) is the default precision and
  // loses it. Case is folded too.
  const Case cases[] = {
      {"int(11)", "int"},
      {"int", "int"},
      {"INT", "int"},
      {"int(10) unsigned", "int unsigned"},
      {"bigint(20) unsigned", "bigint unsigned"},
      {"bigint unsigned", "bigint unsigned"},
      {"tinyint(4)", "tinyint"},
      {"datetime(0)", "datetime"},
      {"datetime", "datetime"},
      {"datetime(3)", "datetime(3)"},
      {"varchar(191)", "varchar(191)"},
      {"varchar(255)", "varchar(255)"},
      {"JSON", "json"},
      {"longtext", "longtext"},
  };
  for (const Case& c : cases) EXPECT_EQ(canonical_type(c.reported), c.canonical) << c.reported;
}

TEST(SchemaDiffTest, CheckedLongtextIsJson) {
  // MariaDB stores a JSON column as longtext with a check for valid JSON, so the type alone can't
  // tell the two apart. The overload that takes the whole column looks at that flag as well.
  ExistingColumn column{.name = "role_ids", .type = "longtext"};
  EXPECT_EQ(canonical_type(column), "longtext");
  column.json_checked = true;
  EXPECT_EQ(canonical_type(column), "json");
}

// `posts` as MariaDB 10.11 describes it after it was created from its definition.
ExistingTable posts_as_reported() {
  // Fields left out keep their defaults, which here mean a nullable column without key, increment,
  // comment or JSON check. The indexes stand by name, with title before user_id, whereas the
  // definition creates user_id first, so matching can't go by position.
  return ExistingTable{.columns =
                           {
                               {.name = "id",
                                .type = "bigint(20) unsigned",
                                .nullable = false,
                                .primary_key = true,
                                .auto_increment = true},
                               {.name = "created_at", .type = "datetime"},
                               {.name = "updated_at", .type = "datetime"},
                               {.name = "deleted_at", .type = "datetime(3)"},
                               {.name = "user_id", .type = "int(11)", .comment = "'发帖人ID'"},
                               {.name = "title", .type = "varchar(255)", .comment = "'帖子标题'"},
                               {.name = "content", .type = "text", .comment = "'帖子内容'"},
                               {.name = "role_ids",
                                .type = "longtext",
                                .comment = "'关联角色'",
                                .json_checked = true},
                           },
                       .indexes = {
                           {.name = "PRIMARY", .columns = {"id"}, .unique = true},
                           {.name = "idx_posts_created_at", .columns = {"created_at"}},
                           {.name = "idx_posts_deleted_at", .columns = {"deleted_at"}},
                           {.name = "idx_posts_title", .columns = {"title"}},
                           {.name = "idx_posts_user_id", .columns = {"user_id"}},
                       }};
}

// The name must be in the table, as the callers use the result without a check. Erasing a column
// invalidates iterators, so look each one up afresh.
std::vector<ExistingColumn>::iterator column_in(ExistingTable& table, std::string_view name) {
  return std::find_if(table.columns.begin(), table.columns.end(),
                      [&](const ExistingColumn& c) { return c.name == name; });
}

TEST(SchemaDiffTest, TableInLineNeedsNoStatement) {
  // This is the baseline for the tests below: they alter a copy, so a statement they get must stem
  // from the alteration. The id is reported as NOT NULL although its definition doesn't say so,
  // and that must not count as a difference.
  EXPECT_EQ(alterations(table_named("posts"), posts_as_reported()), std::vector<std::string>{});
}

TEST(SchemaDiffTest, EachDifferingPropertyModifiesTheColumn) {
  struct Case {
    std::string_view what;
    void (*change)(ExistingColumn&);
  };
  const Case cases[] = {
      {"type", [](ExistingColumn& c) { c.type = "varchar(100)"; }},
      {"nullability", [](ExistingColumn& c) { c.nullable = false; }},
      {"comment", [](ExistingColumn& c) { c.comment = "标题"; }},
      {"auto increment", [](ExistingColumn& c) { c.auto_increment = true; }},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps the changes from adding up. MODIFY COLUMN restates the
    // whole definition, so the statement is the same whichever property differs.
    ExistingTable found = posts_as_reported();
    c.change(*column_in(found, "title"));
    EXPECT_EQ(alterations(table_named("posts"), found),
              std::vector<std::string>{
                  "ALTER TABLE `posts` MODIFY COLUMN `title` varchar(255) COMMENT '''帖子标题'''"})
        << c.what;
  }
}

TEST(SchemaDiffTest, UncheckedLongtextBecomesJson) {
  ExistingTable found = posts_as_reported();
  // Without the check the column reads as longtext, which differs from the defined JSON by type
  // alone.
  column_in(found, "role_ids")->json_checked = false;
  EXPECT_EQ(alterations(table_named("posts"), found),
            std::vector<std::string>{
                "ALTER TABLE `posts` MODIFY COLUMN `role_ids` JSON COMMENT '''关联角色'''"});
}

TEST(SchemaDiffTest, PrimaryKeyColumnIsNeverModified) {
  ExistingTable found = posts_as_reported();
  // A changed type on `title` gives a MODIFY. For the key it is passed over: `int(11)` stays in
  // place of `bigint unsigned` without a statement.
  column_in(found, "id")->type = "int(11)";
  EXPECT_EQ(alterations(table_named("posts"), found), std::vector<std::string>{});
}

TEST(SchemaDiffTest, MissingColumnsAndIndexesAreAddedInColumnOrder) {
  ExistingTable found = posts_as_reported();
  // Erased in the reverse of their order in the table, and still expected as user_id, role_ids:
  // the order comes from the definition.
  found.columns.erase(column_in(found, "role_ids"));
  found.columns.erase(column_in(found, "user_id"));
  // Keeping PRIMARY leaves the key out of the differences. The columns must be added before the
  // indexes, since idx_posts_user_id covers a column that has just been erased.
  std::erase_if(found.indexes, [](const ExistingIndex& i) { return i.name != "PRIMARY"; });
  EXPECT_EQ(alterations(table_named("posts"), found),
            (std::vector<std::string>{
                "ALTER TABLE `posts` ADD COLUMN `user_id` int COMMENT '''发帖人ID'''",
                "ALTER TABLE `posts` ADD COLUMN `role_ids` JSON COMMENT '''关联角色'''",
                "CREATE INDEX `idx_posts_created_at` ON `posts` (`created_at`)",
                "CREATE INDEX `idx_posts_deleted_at` ON `posts` (`deleted_at`)",
                "CREATE INDEX `idx_posts_user_id` ON `posts` (`user_id`)",
                "CREATE INDEX `idx_posts_title` ON `posts` (`title`)",
            }));
}

TEST(SchemaDiffTest, MissingPrimaryKeyColumnIsAddedAsTheKey) {
  ExistingTable found = posts_as_reported();
  // Column and key go together, as a table can't keep a primary key over a column it lacks. The
  // statement names the key in the same step, because the server refuses an AUTO_INCREMENT column
  // that isn't a key.
  found.columns.erase(column_in(found, "id"));
  std::erase_if(found.indexes, [](const ExistingIndex& i) { return i.name == "PRIMARY"; });
  EXPECT_EQ(alterations(table_named("posts"), found),
            std::vector<std::string>{
                "ALTER TABLE `posts` ADD COLUMN `id` bigint unsigned AUTO_INCREMENT PRIMARY KEY"});
}

// `post_likes` as MariaDB 10.11 describes it after it was created from its definition.
ExistingTable post_likes_as_reported() {
  return ExistingTable{
      .columns =
          {
              {.name = "post_id",
               .type = "bigint(20) unsigned",
               .nullable = false,
               .comment = "'帖子'"},
              {.name = "user_id", .type = "int(11)", .nullable = false, .comment = "'点赞者'"},
              {.name = "created_at", .type = "datetime"},
          },
      .indexes = {
          {.name = "idx_post_likes_post_id", .columns = {"post_id"}},
          {.name = "idx_post_likes_post_id_user_id", .columns = {"post_id", "user_id"}},
          {.name = "idx_post_likes_user_id", .columns = {"user_id"}},
      }};
}

TEST(SchemaDiffTest, MissingIndexOverSeveralColumnsIsCreatedAfterTheColumnsOwn) {
  // First the untouched table: its `created_at` is defined as datetime(0) and reported as
  // datetime, and that must not yield a statement.
  EXPECT_EQ(alterations(table_named("post_likes"), post_likes_as_reported()),
            std::vector<std::string>{});
  ExistingTable found = post_likes_as_reported();
  found.indexes.clear();
  EXPECT_EQ(alterations(table_named("post_likes"), found),
            (std::vector<std::string>{
                "CREATE INDEX `idx_post_likes_post_id` ON `post_likes` (`post_id`)",
                "CREATE INDEX `idx_post_likes_user_id` ON `post_likes` (`user_id`)",
                "CREATE INDEX `idx_post_likes_post_id_user_id` ON `post_likes` (`post_id`, "
                "`user_id`)",
            }));
}

// Builds the table with everything in line but the unique key on `device_id`. The caller supplies
// the indexes under test, which may also be ones that aren't unique.
ExistingTable bluetooths_with_unique_indexes(std::vector<ExistingIndex> unique_indexes) {
  ExistingTable found{.columns =
                          {
                              {.name = "id",
                               .type = "bigint(20) unsigned",
                               .nullable = false,
                               .primary_key = true,
                               .auto_increment = true},
                              {.name = "device_id",
                               .type = "varchar(191)",
                               .nullable = false,
                               .comment = "'设备Id，唯一标识每个蓝牙设备'"},
                              {.name = "device_name", .type = "longtext", .comment = "'蓝牙名称'"},
                              {.name = "device_type", .type = "longtext", .comment = "'设备类型'"},
                              {.name = "user_id", .type = "int(11)", .comment = "'用户ID'"},
                          },
                      .indexes = {
                          {.name = "PRIMARY", .columns = {"id"}, .unique = true},
                          {.name = "idx_bluetooths_user_id", .columns = {"user_id"}},
                      }};
  for (ExistingIndex& index : unique_indexes) found.indexes.push_back(std::move(index));
  return found;
}

TEST(SchemaDiffTest, UniqueColumnGetsItsNamedKeyAndLosesOtherSingleColumnUniqueIndexes) {
  // Three indexes touch `device_id`. The first is unique over that column alone and is dropped in
  // favour of the named key. device_owner spans two columns and device_lookup isn't unique, so
  // both stay.
  const ExistingTable found = bluetooths_with_unique_indexes({
      {.name = "device_id", .columns = {"device_id"}, .unique = true},
      {.name = "device_owner", .columns = {"device_id", "user_id"}, .unique = true},
      {.name = "device_lookup", .columns = {"device_id"}, .unique = false},
  });
  // The new key is added before the old one is dropped, so the column isn't left without a unique
  // index of its own in between.
  EXPECT_EQ(alterations(table_named("bluetooths"), found),
            (std::vector<std::string>{
                "ALTER TABLE `bluetooths` ADD CONSTRAINT `uni_bluetooths_device_id` UNIQUE "
                "(`device_id`)",
                "ALTER TABLE `bluetooths` DROP INDEX `device_id`",
            }));
}

TEST(SchemaDiffTest, NamedUniqueKeyInPlaceNeedsNoStatement) {
  // Same column and uniqueness as the index dropped above; the name alone decides that this one
  // stays and that no key is added.
  const ExistingTable found = bluetooths_with_unique_indexes({
      {.name = "uni_bluetooths_device_id", .columns = {"device_id"}, .unique = true},
  });
  EXPECT_EQ(alterations(table_named("bluetooths"), found), std::vector<std::string>{});
}

}  // namespace
}  // namespace vantro::dao
