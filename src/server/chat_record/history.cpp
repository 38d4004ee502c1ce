/*
 * Replies with the caller's records with one role between two times, and holds the conversion from
 * stored to reply records that the all-roles history uses too.
 */
#include "dao/chat_record.hpp"
#include "json/default_text.hpp"
#include "logger/log.hpp"
#include "server/chat_record/chat_record.hpp"
#include "server/httpreply/route.hpp"

namespace vantro::server::chatrecord {

ChatRecordInfo copy_from_mysql(dao::ChatRecord&& record) {
  // Initialised by position, so the arguments must follow the member order of ChatRecordInfo. Only
  // Message is moved; the source record must not be read for its text afterwards.
  return ChatRecordInfo{record.ID,
                        record.UserId,
                        record.CharacterId,
                        record.Direction,
                        std::move(record.Message),
                        format_local_datetime(record.CreatedAt)};
}

void History(http::Context& c) {
  httpreply::route(httpreply::caller,
                   httpreply::from_form<HistoryRequest>(httpreply::kInvalidQueryArgsSpaced))
      .serve(
          c, [](httpreply::ReplyData& reply, std::int32_t userId, const HistoryRequest& request) {
            auto records =
                dao::ChatRecord_Query(userId, request.RoleId, request.StartTime, request.StopTime);
            if (!records) {
              logger::error("聊天记录查询失败，request:{},err:{}", json::default_text(request),
                            records.error());
              return httpreply::fail(reply, 500, "聊天记录查询失败");
            }
            HistoryReply data;
            data.List.reserve(records->size());
            // The reference is not const so that each message can be moved out; records is spent
            // after the loop.
            for (dao::ChatRecord& record : *records) {
              data.List.push_back(copy_from_mysql(std::move(record)));
            }
            reply.Data = std::move(data);
          });
}

}  // namespace vantro::server::chatrecord
