#include "dao/user.hpp"
#include "logger/log.hpp"
#include "server/help/get_user_id.hpp"
#include "server/httpreply/bind.hpp"
#include "server/httpreply/httpreply.hpp"
#include "server/json/default_text.hpp"
#include "server/user/user.hpp"

namespace vantro::server::user {

void ChangeAvatarId(http::Context& c) {
  httpreply::with_reply(c, [&](httpreply::ReplyData& reply) {
    ChangeAvatarIdRequest request;
    if (auto bound = httpreply::ShouldBindJSON(c, request); !bound) {
      return httpreply::fail(reply, 400, "invalid json data, err:" + bound.error());
    }
    const auto userId = help::GetUserId(c);
    if (!userId) return httpreply::fail(reply, 404, "无法获取用户信息");
    logger::trace("修改用户头像，userId:{},请求参数:{}", *userId, json::default_text(request));
    if (auto changed = dao::User_Change_AvatarId(*userId, request.AvatarId); !changed) {
      logger::error("更新用户头像失败，userId:{},err:{}", *userId, changed.error());
      return httpreply::fail(reply, 500, "更新用户头像失败");
    }
    full_lastest_userinfo(reply, *userId);
  });
}

}  // namespace vantro::server::user
