/*
 * Sets the caller's avatar id and answers with the profile read back from the database.
 */
#include "dao/user.hpp"
#include "json/default_text.hpp"
#include "logger/log.hpp"
#include "server/httpreply/route.hpp"
#include "server/user/user.hpp"

namespace vantro::server::user {

void ChangeAvatarId(http::Context& c) {
  httpreply::route(httpreply::from_json<ChangeAvatarIdRequest>(httpreply::kInvalidJsonDataSpaced),
                   httpreply::caller)
      .serve(c, [](httpreply::ReplyData& reply, const ChangeAvatarIdRequest& request,
                   std::int32_t userId) {
        logger::trace("修改用户头像，userId:{},请求参数:{}", userId, json::default_text(request));
        if (auto changed = dao::User_Change_AvatarId(userId, request.AvatarId); !changed) {
          logger::error("更新用户头像失败，userId:{},err:{}", userId, changed.error());
          return httpreply::fail(reply, 500, "更新用户头像失败");
        }
        // The read must follow the update to show the new avatar. If it fails the reply is a 500,
        // although the avatar has already been changed.
        full_lastest_userinfo(reply, userId);
      });
}

}  // namespace vantro::server::user
