/*
 * Renames the caller once the new name has passed the content check, and answers with the profile
 * read back from the database.
 */
#include "dao/user.hpp"
#include "json/default_text.hpp"
#include "logger/log.hpp"
#include "server/content_check/route_check.hpp"
#include "server/httpreply/route.hpp"
#include "server/user/user.hpp"

namespace vantro::server::user {

void ChangeUsername(http::Context& c) {
  httpreply::route(httpreply::from_json<ChangeUsernameRequest>(httpreply::kInvalidJsonDataSpaced),
                   httpreply::caller)
      .serve(c, [&c](httpreply::ReplyData& reply, const ChangeUsernameRequest& request,
                     std::int32_t userId) {
        logger::trace("修改用户名，userId:{},请求参数:{}", userId, json::default_text(request));
        // The name is given both as content and as nickname. Checking before the update keeps a
        // refused name out of the database.
        if (!contentcheck::passes(c, reply, userId, contentcheck::Scene::kProfile,
                                  {.contents = {request.Username}, .nickname = request.Username})) {
          return;
        }
        if (auto changed = dao::User_Change_Username(userId, request.Username); !changed) {
          logger::error("更新用户名称失败，userId:{},err:{}", userId, changed.error());
          return httpreply::fail(reply, 500, "更新用户名称失败");
        }
        // Reached only after a successful update; a failure to read the profile back does not undo
        // the rename.
        full_lastest_userinfo(reply, userId);
      });
}

}  // namespace vantro::server::user
