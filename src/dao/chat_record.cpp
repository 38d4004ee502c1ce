#include "dao/chat_record.hpp"

#include <utility>

#include "dao/service.hpp"

namespace vantro::dao {

namespace {

constexpr std::string_view kInsertChatRecord =
    "INSERT INTO `chat_records` (`created_at`, `user_id`, `character_id`, `direction`, "
    "`message`) VALUES (?, ?, ?, ?, ?)";

constexpr std::string_view kSelectChatRecordsOfUserAndCharacter =
    "SELECT `id`, `created_at`, `user_id`, `character_id`, `direction`, `message` "
    "FROM `chat_records` WHERE user_id = ? and character_id = ? "
    "AND created_at between ? and ?";

constexpr std::string_view kSelectChatRecordsOfUser =
    "SELECT `id`, `created_at`, `user_id`, `character_id`, `direction`, `message` "
    "FROM `chat_records` WHERE user_id = ? AND created_at between ? and ?";

constexpr std::string_view kSelectAnyChatRecordId =
    "SELECT id FROM `chat_records` WHERE user_id = ? and character_id = ? LIMIT 1";

Database& db() {
  return *s().db;
}

ChatRecord chat_record_from_row(const Row& row) {
  return ChatRecord{.ID = row.uint64(0),
                    .CreatedAt = row.time(1),
                    .UserId = row.int32(2),
                    .CharacterId = row.int32(3),
                    .Direction = static_cast<std::int8_t>(row.int64(4)),
                    .Message = row.text(5)};
}

std::expected<std::vector<ChatRecord>, DbError> chat_records_of(
    std::expected<QueryResult, DbError> rows) {
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<ChatRecord> records;
  records.reserve(rows->rows.size());
  for (const Row& row : rows->rows) records.push_back(chat_record_from_row(row));
  return records;
}

}  // namespace

std::expected<void, DbError> ChatRecord_Insert(ChatRecord& data) {
  if (is_zero(data.CreatedAt)) data.CreatedAt = now_func();
  auto inserted = db().exec(kInsertChatRecord,
                            {time(data.CreatedAt), integer(data.UserId), integer(data.CharacterId),
                             integer(data.Direction), text(data.Message)});
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  data.ID = inserted->insert_id;
  return {};
}

std::expected<std::vector<ChatRecord>, DbError> ChatRecord_Query(std::int32_t user_id,
                                                                 std::int32_t character_id,
                                                                 Time start_time, Time stop_time) {
  return chat_records_of(
      db().query(kSelectChatRecordsOfUserAndCharacter,
                 {integer(user_id), integer(character_id), time(start_time), time(stop_time)}));
}

std::expected<std::vector<ChatRecord>, DbError> ChatRecord_Query_ByUserId(std::int32_t user_id,
                                                                          Time start_time,
                                                                          Time stop_time) {
  return chat_records_of(
      db().query(kSelectChatRecordsOfUser, {integer(user_id), time(start_time), time(stop_time)}));
}

// The id is read as the unsigned 64-bit number it is: narrowed to 32 bits, ids past 2^31
// would read as negative and answer false.
std::expected<bool, DbError> ChatRecord_Exists(std::int32_t user_id, std::int32_t character_id) {
  auto row = db().first(kSelectAnyChatRecordId, {integer(user_id), integer(character_id)});
  if (!row) return std::unexpected(std::move(row.error()));
  return *row && (*row)->uint64(0) > 0;
}

}  // namespace vantro::dao
