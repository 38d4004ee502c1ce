/*
 * Stores one chat message as a record: the user id handed to the handler becomes its UserId, while
 * the role, direction and text come from the JSON body. When the insert fails, its error goes to
 * the log only, and the caller gets status 500 with a fixed message.
 */
#include "dao/chat_record.hpp"
#include "json/default_text.hpp"
#include "logger/log.hpp"
#include "server/chat_record/chat_record.hpp"
#include "server/httpreply/route.hpp"

namespace vantro::server::chatrecord {

void Upload(http::Context& c) {
  httpreply::route(httpreply::caller,
                   httpreply::from_json<UploadRequest>(httpreply::kInvalidJsonDataColon))
      .serve(c, [](httpreply::ReplyData& reply, std::int32_t userId, const UploadRequest& request) {
        // A request without a Direction is stored with 0.
        dao::ChatRecord record{.UserId = userId,
                               .CharacterId = request.RoleId,
                               .Direction = static_cast<std::int8_t>(request.Direction.value_or(0)),
                               .Message = request.Message};
        if (auto inserted = dao::ChatRecord_Insert(record); !inserted) {
          logger::error("保存聊天记录失败，info:{},err:{}", json::default_text(request),
                        inserted.error());
          return httpreply::fail(reply, 500, "聊天记录保存失败");
        }
      });
}

}  // namespace vantro::server::chatrecord
