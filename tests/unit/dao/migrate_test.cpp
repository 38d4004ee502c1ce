// Migration against a real server: the tables it creates, read back from information_schema,
// the statements it issues, read back from the statement log, and existing tables it brings
// in line without losing rows.
#include "dao/migrate.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "dao/database.hpp"
#include "dao/dsn.hpp"
#include "logger/leveled_logger.hpp"
#include "logger/log_file.hpp"
#include "logger/sql_log_adapter.hpp"
#include "support/test_database.hpp"

namespace vantro::dao {
namespace {

// Serves both as the expected order of the CREATE TABLE statements and as the list of tables to
// read back. kExpectedColumns and kExpectedChecks group their rows in this same order, so a change
// here has to be made there too.
const std::vector<std::string> kMigrationOrder{"chat_records",  "files", "drafts",    "post_likes",
                                               "post_comments", "posts", "bluetooths"};

// table | column | type | nullable | extra | comment, as MariaDB reports each column.
const std::vector<std::string> kExpectedColumns{
    "chat_records | id | bigint(20) unsigned | NO | auto_increment | '聊天记录ID'",
    "chat_records | created_at | datetime | YES |  | '记录时间，由数据库自动创建'",
    "chat_records | user_id | int(11) | NO |  | '用户Id'",
    "chat_records | character_id | int(11) | NO |  | '角色Id'",
    "chat_records | direction | tinyint(4) | YES |  | '发送方向。1:用户->角色。 2:角色->用户'",
    "chat_records | message | text | NO |  | '消息内容'",
    "files | id | bigint(20) unsigned | NO | auto_increment | ",
    "files | created_at | datetime | YES |  | ",
    "files | updated_at | datetime | YES |  | ",
    "files | deleted_at | datetime(3) | YES |  | ",
    "files | uuid | varchar(191) | YES |  | '文件UUID'",
    "files | user_id | int(11) | YES |  | '上传者ID'",
    "files | file_name | varchar(255) | YES |  | '文件名称'",
    "files | file_size | int(10) unsigned | YES |  | '文件大小'",
    "files | file_type | longtext | YES |  | '文件类型，对应html中支持的Content-Type类型'",
    "files | file_content | mediumblob | YES |  | '文件内容，目前最大为16M'",
    "drafts | user_id | int(11) | NO | auto_increment | '发帖人ID'",
    "drafts | created_at | datetime | YES |  | ",
    "drafts | updated_at | datetime | YES |  | ",
    "drafts | title | varchar(255) | YES |  | '帖子标题'",
    "drafts | content | text | YES |  | '帖子内容'",
    "drafts | role_ids | longtext | YES |  | '关联角色'",
    "post_likes | post_id | bigint(20) unsigned | NO |  | '帖子'",
    "post_likes | user_id | int(11) | NO |  | '点赞者'",
    "post_likes | created_at | datetime | YES |  | ",
    "post_comments | id | bigint(20) unsigned | NO | auto_increment | '评论id'",
    "post_comments | created_at | datetime | YES |  | ",
    "post_comments | user_id | int(11) | NO |  | '评论者'",
    "post_comments | post_id | bigint(20) unsigned | NO |  | '帖子'",
    "post_comments | content | varchar(1024) | NO |  | '评论内容'",
    "posts | id | bigint(20) unsigned | NO | auto_increment | ",
    "posts | created_at | datetime | YES |  | ",
    "posts | updated_at | datetime | YES |  | ",
    "posts | deleted_at | datetime(3) | YES |  | ",
    "posts | user_id | int(11) | YES |  | '发帖人ID'",
    "posts | title | varchar(255) | YES |  | '帖子标题'",
    "posts | content | text | YES |  | '帖子内容'",
    "posts | role_ids | longtext | YES |  | '关联角色'",
    "bluetooths | id | bigint(20) unsigned | NO | auto_increment | ",
    "bluetooths | device_id | varchar(191) | NO |  | '设备Id，唯一标识每个蓝牙设备'",
    "bluetooths | device_name | longtext | YES |  | '蓝牙名称'",
    "bluetooths | device_type | longtext | YES |  | '设备类型'",
    "bluetooths | user_id | int(11) | YES |  | '用户ID'",
};

// table | index | column | non-unique, sorted; every index has one column.
const std::vector<std::string> kExpectedIndexes{
    "bluetooths | PRIMARY | id | 0",
    "bluetooths | idx_bluetooths_user_id | user_id | 1",
    "bluetooths | uni_bluetooths_device_id | device_id | 0",
    "chat_records | PRIMARY | id | 0",
    "chat_records | idx_chat_records_character_id | character_id | 1",
    "chat_records | idx_chat_records_created_at | created_at | 1",
    "chat_records | idx_chat_records_user_id | user_id | 1",
    "drafts | PRIMARY | user_id | 0",
    "drafts | idx_drafts_title | title | 1",
    "files | PRIMARY | id | 0",
    "files | idx_files_deleted_at | deleted_at | 1",
    "files | uni_files_uuid | uuid | 0",
    "post_comments | PRIMARY | id | 0",
    "post_comments | idx_post_comments_post_id | post_id | 1",
    "post_likes | idx_post_likes_post_id | post_id | 1",
    "post_likes | idx_post_likes_post_id_user_id | post_id | 1",
    "post_likes | idx_post_likes_post_id_user_id | user_id | 1",
    "post_likes | idx_post_likes_user_id | user_id | 1",
    "posts | PRIMARY | id | 0",
    "posts | idx_posts_created_at | created_at | 1",
    "posts | idx_posts_deleted_at | deleted_at | 1",
    "posts | idx_posts_title | title | 1",
    "posts | idx_posts_user_id | user_id | 1",
};

// table | check clause: the JSON columns, which MariaDB keeps as checked longtext.
const std::vector<std::string> kExpectedChecks{
    "drafts | json_valid(`role_ids`)",
    "posts | json_valid(`role_ids`)",
};

// Joins the fields of each row with " | ", the format of the expected lists above, so that whole
// tables can be compared as vectors of strings.
std::vector<std::string> rows_of(const QueryResult& result) {
  std::vector<std::string> rows;
  for (const Row& row : result.rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) line += (i == 0 ? "" : " | ") + row.text(i);
    rows.push_back(line);
  }
  return rows;
}

// The expected rows of some tables only.
std::vector<std::string> only_tables(const std::vector<std::string>& rows,
                                     const std::vector<std::string>& tables) {
  // Matching on the name plus " | " ties the test to the whole first field, so a table whose name
  // merely begins with t is not kept. Rows stay in the order of `rows`, not of `tables`: a caller
  // comparing with columns() or checks() must name its tables in the order of the expected list.
  std::vector<std::string> kept;
  std::copy_if(rows.begin(), rows.end(), std::back_inserter(kept), [&](const std::string& row) {
    return std::any_of(tables.begin(), tables.end(),
                       [&](const std::string& t) { return row.starts_with(t + " | "); });
  });
  return kept;
}

// Returns the names in the order the statements were logged. The pattern needs a backquoted name
// right after CREATE TABLE, so CREATE INDEX statements are passed over.
std::vector<std::string> created_tables_in(const std::string& log) {
  static const std::regex kCreate("CREATE TABLE `([a-z_]+)`");
  std::vector<std::string> names;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), kCreate);
       it != std::sregex_iterator(); ++it) {
    names.push_back((*it)[1]);
  }
  return names;
}

// The DDL statements of a piece of the statement log, CREATEs first, then ALTERs, then DROPs.
std::vector<std::string> ddl_in(const std::string& log) {
  std::vector<std::string> ddl;
  for (const char* word : {"CREATE ", "ALTER ", "DROP "}) {
    // Each statement is cut from its keyword up to the "\r\n" that ends the log line, which drops
    // the log prefix before it. The search resumes one character further on, so later matches of
    // the same word are found as well.
    for (std::size_t at = log.find(word); at != std::string::npos; at = log.find(word, at + 1)) {
      ddl.push_back(log.substr(at, log.find("\r\n", at) - at));
    }
  }
  return ddl;
}

// Runs the migration over a connection that logs its statements to a temporary file, while
// test_db_.admin prepares and inspects tables beside it. Tests call new_log() just before a
// migration to discard what was logged so far, then again afterwards to get that migration's
// statements alone.
class MigrateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_path_ = std::filesystem::temp_directory_path() /
                ("migrate_test_" + vantro::testing::random_suffix() + ".log");
    auto file = logger::LogFile::open(log_path_.string());
    ASSERT_TRUE(file) << file.error();
    // The LogFile is local to SetUp, so its descriptor is kept for TearDown to close.
    log_fd_ = file->fd();
    // The logger and its adapter are optionals because they can be built only once the file is
    // open. The adapter is made from the logger and the database is opened with the adapter, which
    // fixes the order of these steps.
    sql_logger_.emplace(logger::MyFormatter{.for_sql = true}, *file, logger::kTrace);
    adapter_.emplace(logger::SqlLogAdapter::NewSqlLogAdapter(*sql_logger_, {}));
    auto db = Database::open(*parse_dsn(test_db_.dsn()), *adapter_);
    ASSERT_TRUE(db) << db.error().text();
    db_ = std::move(*db);
  }

  void TearDown() override {
    // The connection goes first, so that nothing can log through the descriptor after it is
    // closed. GoogleTest also runs TearDown when SetUp fails; log_fd_ is then still -1 if the file
    // never opened, and the close is skipped.
    db_.reset();
    if (log_fd_ >= 0) ::close(log_fd_);
    std::filesystem::remove(log_path_);
  }

  // A failed assertion here marks the test as failed but returns from this helper only, so the
  // calling test continues with its next line.
  void migrate() {
    auto done = auto_migrate_all(*db_);
    ASSERT_TRUE(done) << done.error().text();
  }

  // The statement log written since the previous call.
  std::string new_log() {
    // Binary mode keeps the "\r\n" line ends that ddl_in looks for, and keeps the length of the
    // text equal to the bytes read, which the offset for the next call depends on.
    std::ifstream in(log_path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(log_read_));
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    log_read_ += text.size();
    return text;
  }

  // Runs a query with one placeholder, bound to the table name. A failing query records a test
  // failure and gives an empty list, so the comparison in the caller still runs.
  std::vector<std::string> read(std::string_view sql, std::string_view table) {
    auto result = db_->query(sql, {text(table)});
    EXPECT_TRUE(result) << result.error().text();
    return result ? rows_of(*result) : std::vector<std::string>{};
  }

  // Rows come grouped in the order of `tables`, and within a table in the order its columns are
  // defined, so a column added at the wrong place makes the comparison fail.
  std::vector<std::string> columns(const std::vector<std::string>& tables) {
    std::vector<std::string> rows;
    for (const std::string& table : tables) {
      std::ranges::copy(read("SELECT TABLE_NAME, COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, EXTRA, "
                             "COLUMN_COMMENT FROM information_schema.COLUMNS "
                             "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? "
                             "ORDER BY ORDINAL_POSITION",
                             table),
                        std::back_inserter(rows));
    }
    return rows;
  }

  // An index gives one row for each of its columns: idx_post_likes_post_id_user_id shows up twice,
  // once with post_id and once with user_id.
  std::vector<std::string> indexes(const std::vector<std::string>& tables) {
    std::vector<std::string> rows;
    for (const std::string& table : tables) {
      std::ranges::copy(read("SELECT TABLE_NAME, INDEX_NAME, COLUMN_NAME, NON_UNIQUE "
                             "FROM information_schema.STATISTICS "
                             "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ?",
                             table),
                        std::back_inserter(rows));
    }
    // The query sets no order, so the rows are sorted here to match kExpectedIndexes. The order is
    // by bytes, which puts PRIMARY ahead of the lower-case names.
    std::ranges::sort(rows);
    return rows;
  }

  std::vector<std::string> checks(const std::vector<std::string>& tables) {
    std::vector<std::string> rows;
    for (const std::string& table : tables) {
      std::ranges::copy(read("SELECT TABLE_NAME, CHECK_CLAUSE FROM information_schema."
                             "CHECK_CONSTRAINTS WHERE CONSTRAINT_SCHEMA = DATABASE() "
                             "AND TABLE_NAME = ?",
                             table),
                        std::back_inserter(rows));
    }
    return rows;
  }

  // Lists whatever the database holds, including tables the migration did not make; a caller has
  // to allow for those.
  std::vector<std::string> table_names() {
    auto result = db_->query(
        "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()");
    EXPECT_TRUE(result) << result.error().text();
    std::vector<std::string> names = result ? rows_of(*result) : std::vector<std::string>{};
    std::ranges::sort(names);
    return names;
  }

  // Declared first and so destroyed last, after the objects that work on the database.
  vantro::testing::TestDatabase test_db_;
  std::filesystem::path log_path_;
  int log_fd_ = -1;
  std::size_t log_read_ = 0;
  std::optional<logger::LeveledLogger> sql_logger_;
  std::optional<logger::SqlLogAdapter> adapter_;
  std::unique_ptr<Database> db_;
};

TEST_F(MigrateTest, EmptyDatabaseGetsExactlyTheSevenTablesInOrder) {
  // Tables present before the migration are remembered and added to the expected names, so the
  // check on table_names() finds a surplus table as well as a lacking one.
  const std::vector<std::string> shared_only = table_names();
  new_log();
  migrate();

  EXPECT_EQ(created_tables_in(new_log()), kMigrationOrder);
  std::vector<std::string> expected_names = shared_only;
  expected_names.insert(expected_names.end(), kMigrationOrder.begin(), kMigrationOrder.end());
  std::ranges::sort(expected_names);
  EXPECT_EQ(table_names(), expected_names);
  EXPECT_EQ(columns(kMigrationOrder), kExpectedColumns);
  EXPECT_EQ(indexes(kMigrationOrder), kExpectedIndexes);
  EXPECT_EQ(checks(kMigrationOrder), kExpectedChecks);
}

TEST_F(MigrateTest, SecondRunIssuesNoDdlAndChangesNothing) {
  migrate();
  const auto columns_before = columns(kMigrationOrder);
  const auto indexes_before = indexes(kMigrationOrder);
  new_log();

  migrate();

  const std::string log = new_log();
  // Guards the loop below: an empty log would also contain no DDL. Finding the column query shows
  // that the second run did inspect the tables.
  EXPECT_NE(log.find("information_schema.COLUMNS"), std::string::npos) << log;
  for (const char* ddl : {"CREATE ", "ALTER ", "DROP "}) {
    EXPECT_EQ(log.find(ddl), std::string::npos) << ddl << " in:\n" << log;
  }
  EXPECT_EQ(columns(kMigrationOrder), columns_before);
  EXPECT_EQ(indexes(kMigrationOrder), indexes_before);
}

TEST_F(MigrateTest, ExistingTablesAreBroughtInLineAndKeepTheirRows) {
  // An older `posts`: no role_ids column, no index on user_id or title, a shorter title with
  // another comment. An older `bluetooths`: its device_id unique under the column's own name.
  test_db_.admin(
      "CREATE TABLE posts (id bigint unsigned AUTO_INCREMENT PRIMARY KEY, created_at datetime, "
      "updated_at datetime, deleted_at datetime(3), user_id int, "
      "title varchar(100) COMMENT '标题', content text, INDEX idx_posts_deleted_at (deleted_at));"
      "INSERT INTO posts (created_at, user_id, title, content) "
      "VALUES ('2024-05-01 13:07:09', 7, 'hello', 'it''s me');"
      "CREATE TABLE bluetooths (id bigint unsigned AUTO_INCREMENT PRIMARY KEY, "
      "device_id varchar(191) NOT NULL UNIQUE COMMENT '''设备Id，唯一标识每个蓝牙设备''', "
      "device_name longtext COMMENT '''蓝牙名称''', device_type longtext COMMENT '''设备类型''', "
      "user_id int COMMENT '''用户ID''', INDEX idx_bluetooths_user_id (user_id));"
      "INSERT INTO bluetooths (device_id, device_name, user_id) VALUES ('AA:BB', 'band', 7);");
  // Discards the earlier log, so that created_tables_in sees the coming migration alone.
  new_log();

  migrate();

  // Same order as in kMigrationOrder, because columns() follows this list while only_tables
  // follows the expected one.
  const std::vector<std::string> changed{"posts", "bluetooths"};
  // The two tables that already exist must not be created again; the other five still appear in
  // their usual order.
  EXPECT_EQ(
      created_tables_in(new_log()),
      (std::vector<std::string>{"chat_records", "files", "drafts", "post_likes", "post_comments"}));
  EXPECT_EQ(columns(changed), only_tables(kExpectedColumns, changed));
  // The comparison is exact, so device_id must end up with a single unique index called
  // uni_bluetooths_device_id, and the one named after the column must be gone.
  EXPECT_EQ(indexes(changed), only_tables(kExpectedIndexes, changed));
  EXPECT_EQ(checks(changed), only_tables(kExpectedChecks, changed));
  // The old row has no value for the added role_ids column, hence the NULL; its other fields must
  // survive the widening of title.
  EXPECT_EQ(test_db_.admin("SELECT id, created_at, user_id, title, content, role_ids FROM posts"),
            "1\t2024-05-01 13:07:09\t7\thello\tit's me\tNULL\n");
  EXPECT_EQ(test_db_.admin("SELECT id, device_id, device_name, user_id FROM bluetooths"),
            "1\tAA:BB\tband\t7\n");

  // A further run without ALTER shows that the first one reached a shape the migration accepts as
  // final. Otherwise each start would alter the tables again.
  new_log();
  migrate();
  EXPECT_EQ(new_log().find("ALTER "), std::string::npos);
}

// A `posts` table of the shape without idx_posts_created_at (as an earlier start made it)
// gets exactly that index, keeps its rows, and a further start changes nothing.
TEST_F(MigrateTest, AnExistingPostsTableGetsTheCreatedAtIndexAndKeepsItsRows) {
  // Migrating first and then dropping one index leaves a table that differs from the expected
  // shape in that index alone, so any other DDL in the log would be a surplus change.
  migrate();
  test_db_.admin(
      "ALTER TABLE posts DROP INDEX idx_posts_created_at;"
      "INSERT INTO posts (created_at, updated_at, user_id, title, content, role_ids) "
      "VALUES ('2024-05-01 13:07:09', '2024-05-01 13:07:09', 7, 'hello', 'text', '[3, 5]');");
  new_log();

  migrate();

  // ddl_in also collects ALTER and DROP statements, so this equality rules out a rebuilt column or
  // a dropped index beside the new one.
  EXPECT_EQ(
      ddl_in(new_log()),
      (std::vector<std::string>{"CREATE INDEX `idx_posts_created_at` ON `posts` (`created_at`)"}));
  EXPECT_EQ(indexes({"posts"}), only_tables(kExpectedIndexes, {"posts"}));
  EXPECT_EQ(test_db_.admin("SELECT id, created_at, user_id, title, content, role_ids FROM posts"),
            "1\t2024-05-01 13:07:09\t7\thello\ttext\t[3, 5]\n");

  new_log();
  migrate();
  EXPECT_EQ(new_log().find("CREATE "), std::string::npos);
  EXPECT_EQ(indexes({"posts"}), only_tables(kExpectedIndexes, {"posts"}));
}

// A `post_likes` table of the shape without idx_post_likes_post_id_user_id (as an earlier
// start made it) gets exactly that index, keeps its rows, and a further start changes nothing.
TEST_F(MigrateTest, AnExistingPostLikesTableGetsThePostUserIndexAndKeepsItsRows) {
  migrate();
  // Both rows hold the same post and user. They would make a unique index fail, so the test also
  // fixes that the added index allows duplicates.
  test_db_.admin(
      "ALTER TABLE post_likes DROP INDEX idx_post_likes_post_id_user_id;"
      "INSERT INTO post_likes (post_id, user_id, created_at) "
      "VALUES (5, 7, '2024-05-01 13:07:09'), (5, 7, '2024-05-01 13:07:10');");
  new_log();

  migrate();

  EXPECT_EQ(ddl_in(new_log()),
            (std::vector<std::string>{"CREATE INDEX `idx_post_likes_post_id_user_id` ON "
                                      "`post_likes` (`post_id`, `user_id`)"}));
  EXPECT_EQ(indexes({"post_likes"}), only_tables(kExpectedIndexes, {"post_likes"}));
  // The table has no id column, so sorting by the two different times gives the rows a fixed order
  // to compare.
  EXPECT_EQ(
      test_db_.admin("SELECT post_id, user_id, created_at FROM post_likes ORDER BY created_at"),
      "5\t7\t2024-05-01 13:07:09\n5\t7\t2024-05-01 13:07:10\n");

  new_log();
  migrate();
  EXPECT_EQ(ddl_in(new_log()), std::vector<std::string>{});
  EXPECT_EQ(indexes({"post_likes"}), only_tables(kExpectedIndexes, {"post_likes"}));
}

TEST_F(MigrateTest, FailureStopsAtTheTableThatCannotBeBroughtInLine) {
  // Two rows share a device id, so the unique key cannot be added.
  test_db_.admin(
      "CREATE TABLE bluetooths (id bigint unsigned AUTO_INCREMENT PRIMARY KEY, "
      "device_id varchar(191) NOT NULL);"
      "INSERT INTO bluetooths (device_id) VALUES ('AA:BB'), ('AA:BB');");

  // Called directly instead of through migrate(), which would report the expected error as a test
  // failure.
  auto done = auto_migrate_all(*db_);

  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code, kErDupEntry) << done.error().text();
  // bluetooths is last in the migration order, so posts has been created in full by the time the
  // error ends the run. Work on earlier tables is kept, not rolled back.
  EXPECT_EQ(columns({"posts"}), only_tables(kExpectedColumns, {"posts"}));
  // The failed attempt must leave both conflicting rows in place rather than delete one to make
  // the key fit.
  EXPECT_EQ(test_db_.admin("SELECT COUNT(*) FROM bluetooths"), "2\n");
}

}  // namespace
}  // namespace vantro::dao
