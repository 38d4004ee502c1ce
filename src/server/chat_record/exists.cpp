#include "dao/chat_record.hpp"
#include "logger/log.hpp"
#include "server/chat_record/chat_record.hpp"
#include "server/help/get_user_id.hpp"
#include "server/httpreply/bind.hpp"
#include "server/httpreply/httpreply.hpp"

namespace vantro::server::chatrecord {

void Exists(http::Context& c) {
  httpreply::with_reply(c, [&](httpreply::ReplyData& reply) {
    ExistsRequest request;
    if (auto bound = httpreply::ShouldBind(c, request); !bound) {
      return httpreply::fail(reply, 400, "invalid json data, err:" + bound.error());
    }
    const auto userId = help::GetUserId(c);
    if (!userId) return httpreply::fail(reply, 404, "无法获取用户信息");
    auto exists = dao::ChatRecord_Exists(*userId, request.RoleId);
    if (!exists) {
      logger::error("数据库查询是否存在聊天记录时失败，userId:{},roleId:{},err:{}", *userId,
                    request.RoleId, exists.error());
      return httpreply::fail(reply, 500, "数据库查询是否存在聊天记录时失败");
    }
    reply.Data = ExistsReply{*exists};
  });
}

}  // namespace vantro::server::chatrecord
