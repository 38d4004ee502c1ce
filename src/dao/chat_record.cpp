/*
 * Appends chat messages and reads them back by user, optionally narrowed to one role, within a
 * time range. Both range queries share a column order and therefore one row mapper, while the
 * existence test fetches just an id.
 */
#include "dao/chat_record.hpp"

#include <utility>

#include "dao/columns.hpp"
#include "dao/records.hpp"
#include "dao/service.hpp"

namespace vantro::dao {

namespace {

constexpr std::string_view kInsertChatRecord =
    "INSERT INTO `chat_records` (`created_at`, `user_id`, `character_id`, `direction`, "
    "`message`) VALUES (?, ?, ?, ?, ?)";

// BETWEEN includes both ends and matches nothing when the start lies after the stop. No order is
// asked for, so a caller that needs messages by time has to sort them.
constexpr std::string_view kSelectChatRecordsOfUserAndCharacter =
    "SELECT `id`, `created_at`, `user_id`, `character_id`, `direction`, `message` "
    "FROM `chat_records` WHERE user_id = ? and character_id = ? "
    "AND created_at between ? and ?";

constexpr std::string_view kSelectChatRecordsOfUser =
    "SELECT `id`, `created_at`, `user_id`, `character_id`, `direction`, `message` "
    "FROM `chat_records` WHERE user_id = ? AND created_at between ? and ?";

// LIMIT 1 lets the search end at the first match; which record it finds doesn't matter, as only
// its presence counts.
constexpr std::string_view kSelectAnyChatRecordId =
    "SELECT id FROM `chat_records` WHERE user_id = ? and character_id = ? LIMIT 1";

ChatRecord chat_record_from_row(Row& row) {
  // Positions follow the SELECT lists above. Direction is read as a 64-bit number and narrowed;
  // its values 1 and 2 fit.
  return ChatRecord{.ID = row.uint64(0),
                    .CreatedAt = row.time(1),
                    .UserId = row.int32(2),
                    .CharacterId = row.int32(3),
                    .Direction = static_cast<std::int8_t>(row.int64(4)),
                    .Message = row.take_text(5)};
}

}  // namespace

std::expected<void, DbError> ChatRecord_Insert(ChatRecord& data) {
  // Stamping has to come before the parameters are built, or a zero CreatedAt would be bound
  // instead of the current time.
  stamp_created(data.CreatedAt, now_func());
  auto inserted = db().exec(kInsertChatRecord,
                            {time(data.CreatedAt), integer(data.UserId), integer(data.CharacterId),
                             integer(data.Direction), text(data.Message)});
  return map_value(std::move(inserted), [&](const ExecResult& done) { data.ID = done.insert_id; });
}

std::expected<std::vector<ChatRecord>, DbError> ChatRecord_Query(std::int32_t user_id,
                                                                 std::int32_t character_id,
                                                                 Time start_time, Time stop_time) {
  return records_of(
      db().query(kSelectChatRecordsOfUserAndCharacter,
                 {integer(user_id), integer(character_id), time(start_time), time(stop_time)}),
      chat_record_from_row);
}

// Leaves out the role condition, so messages with different roles come back mixed; CharacterId
// tells them apart.
std::expected<std::vector<ChatRecord>, DbError> ChatRecord_Query_ByUserId(std::int32_t user_id,
                                                                          Time start_time,
                                                                          Time stop_time) {
  return records_of(
      db().query(kSelectChatRecordsOfUser, {integer(user_id), time(start_time), time(stop_time)}),
      chat_record_from_row);
}

// The id is read as the unsigned 64-bit number it is: narrowed to 32 bits, ids past 2^31
// would read as negative and answer false.
std::expected<bool, DbError> ChatRecord_Exists(std::int32_t user_id, std::int32_t character_id) {
  // No matching record gives an empty optional and so false, which is a normal answer; a failed
  // query is the error.
  return map_value(db().first(kSelectAnyChatRecordId, {integer(user_id), integer(character_id)}),
                   [](const std::optional<Row>& row) { return row && row->uint64(0) > 0; });
}

}  // namespace vantro::dao
