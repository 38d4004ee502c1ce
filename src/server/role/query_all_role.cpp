/*
 * Answers with the whole role catalogue, read in one DAO call; a failed read becomes a 500 reply,
 * and an empty catalogue an empty list.
 */
#include <vector>

#include "dao/character.hpp"
#include "logger/log.hpp"
#include "server/httpreply/route.hpp"
#include "server/role/role.hpp"

namespace vantro::server::role {

void QueryAllRole(http::Context& c) {
  httpreply::route().serve(c, [](httpreply::ReplyData& reply) {
    auto roles = dao::Character_QueryAllCharacter();
    if (!roles) {
      logger::error("角色列表查询失败,err:{}", roles.error());
      return httpreply::fail(reply, 500, "角色列表查询失败");
    }
    std::vector<RoleInfo> list;
    list.reserve(roles->size());
    // The rows are local and not read again, so their texts can be moved out.
    for (dao::Character& role : *roles) list.push_back(role_info_of(std::move(role)));
    reply.Data = std::move(list);
  });
}

}  // namespace vantro::server::role
