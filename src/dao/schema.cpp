/*
 * Describes the service's tables as constexpr arrays with static storage and hands them out as one
 * span, so nothing is built or copied at run time. Each table's entry points at its column list
 * and, where it has one, at its list of indexes over several columns. create_table_sql writes an
 * entry out as a new table, and alterations compares it with a table that exists. Since
 * alterations drops no column and no plain index, whatever is deleted from a list here stays in a
 * database that already has it.
 */
#include "dao/schema.hpp"

#include <array>

namespace vantro::dao {

namespace {

// The apostrophes inside each comment are part of the stored text: '用户Id' goes out as '''用户Id'''
// and column_matches compares it with them. Without them here, alterations would modify each
// commented non-key column of a table that stores them.
constexpr std::array kChatRecords{
    ColumnDef{.name = "id",
              .type = "bigint unsigned",
              .not_null = true,
              .auto_increment = true,
              .comment = "'聊天记录ID'",
              .primary_key = true},
    ColumnDef{.name = "created_at",
              .type = "datetime(0)",
              .comment = "'记录时间，由数据库自动创建'",
              .index = "idx_chat_records_created_at"},
    ColumnDef{.name = "user_id",
              .type = "int",
              .not_null = true,
              .comment = "'用户Id'",
              .index = "idx_chat_records_user_id"},
    ColumnDef{.name = "character_id",
              .type = "int",
              .not_null = true,
              .comment = "'角色Id'",
              .index = "idx_chat_records_character_id"},
    ColumnDef{.name = "direction",
              .type = "tinyint",
              .comment = "'发送方向。1:用户->角色。 2:角色->用户'"},
    ColumnDef{.name = "message", .type = "text", .not_null = true, .comment = "'消息内容'"},
};

// id leaves not_null unset, yet nullable() is false for it through primary_key, which agrees with
// a server that reports key columns as NOT NULL. The datetime(3) of deleted_at keeps its precision
// in canonical_type, while datetime(0) is shortened to datetime.
constexpr std::array kFiles{
    ColumnDef{.name = "id", .type = "bigint unsigned", .auto_increment = true, .primary_key = true},
    ColumnDef{.name = "created_at", .type = "datetime(0)"},
    ColumnDef{.name = "updated_at", .type = "datetime(0)"},
    ColumnDef{.name = "deleted_at", .type = "datetime(3)", .index = "idx_files_deleted_at"},
    ColumnDef{.name = "uuid",
              .type = "varchar(191)",
              .comment = "'文件UUID'",
              .unique = "uni_files_uuid"},
    ColumnDef{.name = "user_id", .type = "int", .comment = "'上传者ID'"},
    ColumnDef{.name = "file_name", .type = "varchar(255)", .comment = "'文件名称'"},
    ColumnDef{.name = "file_size", .type = "int unsigned", .comment = "'文件大小'"},
    ColumnDef{.name = "file_type",
              .type = "longtext",
              .comment = "'文件类型，对应html中支持的Content-Type类型'"},
    ColumnDef{.name = "file_content", .type = "mediumblob", .comment = "'文件内容，目前最大为16M'"},
};

// user_id is the whole primary key, so a user has at most one draft row. role_ids is declared
// JSON; where the server reports it as longtext, it compares equal only if json_checked is set.
constexpr std::array kDrafts{
    ColumnDef{.name = "user_id",
              .type = "int",
              .auto_increment = true,
              .comment = "'发帖人ID'",
              .primary_key = true},
    ColumnDef{.name = "created_at", .type = "datetime(0)"},
    ColumnDef{.name = "updated_at", .type = "datetime(0)"},
    ColumnDef{.name = "title",
              .type = "varchar(255)",
              .comment = "'帖子标题'",
              .index = "idx_drafts_title"},
    ColumnDef{.name = "content", .type = "text", .comment = "'帖子内容'"},
    ColumnDef{.name = "role_ids", .type = "JSON", .comment = "'关联角色'"},
};

constexpr std::array kPostLikes{
    ColumnDef{.name = "post_id",
              .type = "bigint unsigned",
              .not_null = true,
              .comment = "'帖子'",
              .index = "idx_post_likes_post_id"},
    ColumnDef{.name = "user_id",
              .type = "int",
              .not_null = true,
              .comment = "'点赞者'",
              .index = "idx_post_likes_user_id"},
    ColumnDef{.name = "created_at", .type = "datetime(0)"},
};

// IndexDef holds only a span, so the names need an array with static storage to point at. Their
// order is the key order: with post_id first, the index also serves a search by post_id alone, but
// not one by user_id alone.
constexpr std::array<std::string_view, 2> kPostLikesPostUserColumns{"post_id", "user_id"};

// The caller's likes among the listed posts, and a like looked up by its pair, are found in
// this index alone, instead of through every like the caller ever gave.
constexpr std::array kPostLikesIndexes{
    IndexDef{.name = "idx_post_likes_post_id_user_id", .columns = kPostLikesPostUserColumns},
};

// The 1024 of content counts characters, not bytes; a longer text is refused in the server's
// strict mode and cut outside it.
constexpr std::array kPostComments{
    ColumnDef{.name = "id",
              .type = "bigint unsigned",
              .not_null = true,
              .auto_increment = true,
              .comment = "'评论id'",
              .primary_key = true},
    ColumnDef{.name = "created_at", .type = "datetime(0)"},
    ColumnDef{.name = "user_id", .type = "int", .not_null = true, .comment = "'评论者'"},
    ColumnDef{.name = "post_id",
              .type = "bigint unsigned",
              .not_null = true,
              .comment = "'帖子'",
              .index = "idx_post_comments_post_id"},
    ColumnDef{
        .name = "content", .type = "varchar(1024)", .not_null = true, .comment = "'评论内容'"},
};

constexpr std::array kPosts{
    ColumnDef{.name = "id", .type = "bigint unsigned", .auto_increment = true, .primary_key = true},
    // Indexed so that the post list's window read does not scan every post ever written.
    ColumnDef{.name = "created_at", .type = "datetime(0)", .index = "idx_posts_created_at"},
    ColumnDef{.name = "updated_at", .type = "datetime(0)"},
    ColumnDef{.name = "deleted_at", .type = "datetime(3)", .index = "idx_posts_deleted_at"},
    ColumnDef{
        .name = "user_id", .type = "int", .comment = "'发帖人ID'", .index = "idx_posts_user_id"},
    ColumnDef{.name = "title",
              .type = "varchar(255)",
              .comment = "'帖子标题'",
              .index = "idx_posts_title"},
    ColumnDef{.name = "content", .type = "text", .comment = "'帖子内容'"},
    ColumnDef{.name = "role_ids", .type = "JSON", .comment = "'关联角色'"},
};

// device_id is unique over the whole table, so a device has one row and with it one user_id.
// Adding this key to a table that already holds a device twice fails.
constexpr std::array kBluetooths{
    ColumnDef{.name = "id", .type = "bigint unsigned", .auto_increment = true, .primary_key = true},
    ColumnDef{.name = "device_id",
              .type = "varchar(191)",
              .not_null = true,
              .comment = "'设备Id，唯一标识每个蓝牙设备'",
              .unique = "uni_bluetooths_device_id"},
    ColumnDef{.name = "device_name", .type = "longtext", .comment = "'蓝牙名称'"},
    ColumnDef{.name = "device_type", .type = "longtext", .comment = "'设备类型'"},
    ColumnDef{
        .name = "user_id", .type = "int", .comment = "'用户ID'", .index = "idx_bluetooths_user_id"},
};

// An array above takes effect only through its entry here. The third field stays empty except for
// post_likes, the one table with an index over several columns.
constexpr std::array kMigratedTables{
    TableDef{"chat_records", kChatRecords},
    TableDef{"files", kFiles},
    TableDef{"drafts", kDrafts},
    TableDef{"post_likes", kPostLikes, kPostLikesIndexes},
    TableDef{"post_comments", kPostComments},
    TableDef{"posts", kPosts},
    TableDef{"bluetooths", kBluetooths},
};

}  // namespace

std::span<const TableDef> migrated_tables() {
  return kMigratedTables;
}

}  // namespace vantro::dao
