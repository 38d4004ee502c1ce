// Chat records: storing the messages between a user and a role, and reading the history.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/time.hpp"
#include "dao/chat_record.hpp"
#include "http/context.hpp"
#include "json/describe.hpp"
#include "server/role/role.hpp"

namespace vantro::server::chatrecord {

// One record as replies carry it; its time goes under the key create_at.
struct ChatRecordInfo {
  std::uint64_t ChatRecordId = 0;
  std::int32_t UserId = 0;
  // Filled from the CharacterId of the stored record.
  std::int32_t RoleId = 0;
  std::int8_t Direction = 0;
  std::string Message;
  // Text, not Time: copy_from_mysql has already formatted it as local date and time.
  std::string CreatedAt;
};

// The first argument of each field is the name that rules and failure lines use; json() sets the
// key in the reply.
constexpr auto describe(json::Type<ChatRecordInfo>) {
  using R = ChatRecordInfo;
  return json::record("ChatRecordInfo",
                      json::field("ChatRecordId", &R::ChatRecordId).json("chat_record_id"),
                      json::field("UserId", &R::UserId).json("user_id"),
                      json::field("RoleId", &R::RoleId).json("role_id"),
                      json::field("Direction", &R::Direction).json("direction"),
                      json::field("Message", &R::Message).json("message"),
                      json::field("CreatedAt", &R::CreatedAt).json("create_at"));
}

struct UploadRequest {
  // 0 fails at required; a negative id passes required as non-zero and fails at gt=0.
  std::int32_t RoleId = 0;
  // With a plain integer, required would refuse 0 as no value; an optional that holds 0 passes,
  // and an empty one fails.
  std::optional<std::int64_t> Direction;  // must be present: 0 is a valid value
  std::string Message;
};

// oneof compares the decimal text, so 0 and 1 pass and 2 fails. An empty message is reported under
// required, the first rule to fail.
constexpr auto describe(json::Type<UploadRequest>) {
  using R = UploadRequest;
  return json::record(
      "UploadRequest", json::field("RoleId", &R::RoleId).json("role_id").binding("required,gt=0"),
      json::field("Direction", &R::Direction).json("direction").binding("required,oneof=0 1"),
      json::field("Message", &R::Message).json("message").binding("required,min=1"));
}

struct ExistsRequest {
  std::int32_t RoleId = 0;
};

// form() names the query key, role_id. With no required here, a RoleId of 0 is reported under min.
constexpr auto describe(json::Type<ExistsRequest>) {
  return json::record(
      "ExistsRequest",
      json::field("RoleId", &ExistsRequest::RoleId).form("role_id").binding("min=1"));
}

struct HistoryRequest {
  std::int32_t RoleId = 0;
  // kZeroTime stands for a time not given, which required refuses.
  Time StartTime = kZeroTime;
  Time StopTime = kZeroTime;
};

// gtfield names the member StartTime, not the key start_time, and is strict: a StopTime equal to
// StartTime fails. required comes first, so a missing StopTime is reported under required rather
// than gtfield.
constexpr auto describe(json::Type<HistoryRequest>) {
  using R = HistoryRequest;
  return json::record("HistoryRequest",
                      json::field("RoleId", &R::RoleId).form("role_id").binding("required,gt=0"),
                      json::field("StartTime", &R::StartTime)
                          .form("start_time")
                          .time_format(json::kDateTimeLayout)
                          .binding("required"),
                      json::field("StopTime", &R::StopTime)
                          .form("stop_time")
                          .time_format(json::kDateTimeLayout)
                          .binding("required,gtfield=StartTime"));
}

// The range of HistoryRequest without a role, since the reply covers all roles of the caller that
// have records in it.
struct HistoryAllRequest {
  Time StartTime = kZeroTime;
  Time StopTime = kZeroTime;
};

// Both times must stay in this one record: gtfield searches only the fields of the same level.
constexpr auto describe(json::Type<HistoryAllRequest>) {
  using R = HistoryAllRequest;
  return json::record("HistoryAllRequest",
                      json::field("StartTime", &R::StartTime)
                          .form("start_time")
                          .time_format(json::kDateTimeLayout)
                          .binding("required"),
                      json::field("StopTime", &R::StopTime)
                          .form("stop_time")
                          .time_format(json::kDateTimeLayout)
                          .binding("required,gtfield=StartTime"));
}

struct ExistsReply {
  bool Exists = false;
};

constexpr auto describe(json::Type<ExistsReply>) {
  return json::record("ExistsReply", json::field("Exists", &ExistsReply::Exists).json("exists"));
}

struct HistoryReply {
  std::vector<ChatRecordInfo> List;
};

constexpr auto describe(json::Type<HistoryReply>) {
  return json::record("HistoryReply", json::field("List", &HistoryReply::List).json("list"));
}

struct HistoryAllItem {
  std::optional<role::RoleInfo> RoleInfo;  // null when the role no longer exists
  // Holds at least one record, since RoleGroups opens a group only when a record arrives.
  std::vector<ChatRecordInfo> List;
};

constexpr auto describe(json::Type<HistoryAllItem>) {
  return json::record("HistoryAllItem",
                      json::field("RoleInfo", &HistoryAllItem::RoleInfo).json("role_info"),
                      json::field("List", &HistoryAllItem::List).json("list"));
}

struct HistoryAllReply {
  // One item for each distinct role, in order of first occurrence; empty when the range has no
  // records.
  std::vector<HistoryAllItem> RoleList;
};

constexpr auto describe(json::Type<HistoryAllReply>) {
  return json::record("HistoryAllReply",
                      json::field("RoleList", &HistoryAllReply::RoleList).json("role_list"));
}

// POST /api/chat_records/
void Upload(http::Context& c);
// GET /api/chat_records/exists
void Exists(http::Context& c);
// GET /api/chat_records/
void History(http::Context& c);
// GET /api/chat_records/all
void HistoryAll(http::Context& c);

// Takes the record's message: lists hold hundreds of them.
ChatRecordInfo copy_from_mysql(dao::ChatRecord&& record);

}  // namespace vantro::server::chatrecord
