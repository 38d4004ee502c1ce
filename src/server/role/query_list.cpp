/*
 * Answers with the roles linked to the caller. It takes two reads: the first gives the caller's
 * links, the second the roles whose ids those links name. Either read failing ends the request
 * with a 500.
 */
#include <vector>

#include "dao/character.hpp"
#include "dao/user_character.hpp"
#include "json/default_text.hpp"
#include "logger/log.hpp"
#include "server/httpreply/route.hpp"
#include "server/role/role.hpp"

namespace vantro::server::role {

void QueryList(http::Context& c) {
  httpreply::route(httpreply::caller)
      .serve(c, [](httpreply::ReplyData& reply, std::int32_t userId) {
        auto links = dao::UserCharacter_QueryList(userId);
        if (!links) {
          logger::error("查询用户关联角色列表失败,err:{}", links.error());
          return httpreply::fail(reply, 500, "查询用户关联角色列表失败");
        }
        std::vector<std::int32_t> roleIds;
        roleIds.reserve(links->size());
        for (const dao::UserCharacter& link : *links) roleIds.push_back(link.CharacterId);
        std::vector<RoleInfo> list;
        // With no links the second read is skipped and the reply carries an empty list.
        if (roleIds.empty()) {
          reply.Data = std::move(list);
          return;
        }
        auto roles = dao::Character_QueryList(roleIds);
        if (!roles) {
          logger::error("查询角色列表失败,userId:{},roleIds:{},err:{}", userId,
                        json::default_text(roleIds), roles.error());
          return httpreply::fail(reply, 500, "查询角色列表失败");
        }
        // The list follows the rows that came back, not roleIds: an id for which the read returns
        // no role is simply absent.
        list.reserve(roles->size());
        for (dao::Character& role : *roles) list.push_back(role_info_of(std::move(role)));
        reply.Data = std::move(list);
      });
}

}  // namespace vantro::server::role
