/*
 * Answers whether the caller has chat records with a given role, as a flag in the reply.
 */
#include "dao/chat_record.hpp"
#include "logger/log.hpp"
#include "server/chat_record/chat_record.hpp"
#include "server/httpreply/route.hpp"

namespace vantro::server::chatrecord {

void Exists(http::Context& c) {
  // The handler's arguments follow the order of the steps given to route: first the form, then the
  // caller's id.
  httpreply::route(httpreply::from_form<ExistsRequest>(httpreply::kInvalidJsonDataSpaced),
                   httpreply::caller)
      .serve(c, [](httpreply::ReplyData& reply, const ExistsRequest& request, std::int32_t userId) {
        auto exists = dao::ChatRecord_Exists(userId, request.RoleId);
        // !exists means that the query failed; the answer itself is *exists, and false is a normal
        // reply.
        if (!exists) {
          logger::error("数据库查询是否存在聊天记录时失败，userId:{},roleId:{},err:{}", userId,
                        request.RoleId, exists.error());
          return httpreply::fail(reply, 500, "数据库查询是否存在聊天记录时失败");
        }
        reply.Data = ExistsReply{*exists};
      });
}

}  // namespace vantro::server::chatrecord
