// Messages exchanged between a user and a role (table `chat_records`, migrated by the
// service).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "common/time.hpp"
#include "dao/db_error.hpp"

namespace vantro::dao {

struct ChatRecord {
  std::uint64_t ID = 0;
  Time CreatedAt = kZeroTime;
  std::int32_t UserId = 0;
  std::int32_t CharacterId = 0;
  std::int8_t Direction = 0;  // 1: user to role, 2: role to user
  std::string Message;
};

// Inserts `data` as a new record: a zero CreatedAt is stamped with now_func(), and the stamp
// and the new ID are written back into `data`.
std::expected<void, DbError> ChatRecord_Insert(ChatRecord& data);

// The records between one user and one role stamped from start_time to stop_time, both
// seconds included.
std::expected<std::vector<ChatRecord>, DbError> ChatRecord_Query(std::int32_t user_id,
                                                                 std::int32_t character_id,
                                                                 Time start_time, Time stop_time);

// The records of one user with any role stamped from start_time to stop_time, both included.
std::expected<std::vector<ChatRecord>, DbError> ChatRecord_Query_ByUserId(std::int32_t user_id,
                                                                          Time start_time,
                                                                          Time stop_time);

// Whether a user and a role have exchanged any message.
std::expected<bool, DbError> ChatRecord_Exists(std::int32_t user_id, std::int32_t character_id);

}  // namespace vantro::dao
