#include "dao/chat_record.hpp"
#include "logger/log.hpp"
#include "server/chat_record/chat_record.hpp"
#include "server/help/get_user_id.hpp"
#include "server/httpreply/bind.hpp"
#include "server/httpreply/httpreply.hpp"
#include "server/json/default_text.hpp"

namespace vantro::server::chatrecord {

void Upload(http::Context& c) {
  httpreply::with_reply(c, [&](httpreply::ReplyData& reply) {
    const auto userId = help::GetUserId(c);
    if (!userId) return httpreply::fail(reply, 404, "无法获取用户信息");
    UploadRequest request;
    if (auto bound = httpreply::ShouldBindJSON(c, request); !bound) {
      return httpreply::fail(reply, 400, "invalid json data:" + bound.error());
    }
    dao::ChatRecord record{.UserId = *userId,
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
