/*
 * Replies with the caller's records in a time range, grouped by role. One query brings the
 * records, RoleGroups sorts them into groups and collects the role ids, and a second query brings
 * the roles, which are then attached to their groups. If either query fails, the whole request is
 * answered with 500 and no partial list.
 */
#include <unordered_map>

#include "dao/character.hpp"
#include "dao/chat_record.hpp"
#include "json/default_text.hpp"
#include "logger/log.hpp"
#include "server/chat_record/chat_record.hpp"
#include "server/httpreply/route.hpp"

namespace vantro::server::chatrecord {

namespace {

// Records grouped by role in the order each role first occurs; each group keeps the
// records' order.
struct RoleGroups {
  HistoryAllReply reply;
  std::unordered_map<std::int32_t, std::size_t> mapExistsRole;  // role id → group position
  // Each role id once, in the order of RoleList, for one query over all roles.
  std::vector<std::int32_t> role_ids;

  void add(dao::ChatRecord&& record) {
    // The size is taken before the new group is appended, so it is that group's index. Roles 7, 3,
    // 7 give 7 index 0 and 3 index 1, and the third record joins group 0. Indexes stay valid when
    // RoleList grows; pointers would not.
    auto [it, inserted] = mapExistsRole.try_emplace(record.CharacterId, reply.RoleList.size());
    if (inserted) {
      reply.RoleList.emplace_back();
      role_ids.push_back(record.CharacterId);
    }
    reply.RoleList[it->second].List.push_back(copy_from_mysql(std::move(record)));
  }
};

}  // namespace

void HistoryAll(http::Context& c) {
  httpreply::route(httpreply::caller,
                   httpreply::from_form<HistoryAllRequest>(httpreply::kInvalidQueryArgsSpaced))
      .serve(c, [](httpreply::ReplyData& reply, std::int32_t userId,
                   const HistoryAllRequest& request) {
        auto records = dao::ChatRecord_Query_ByUserId(userId, request.StartTime, request.StopTime);
        if (!records) {
          logger::error("聊天记录查询失败，request:{},err:{}", json::default_text(request),
                        records.error());
          return httpreply::fail(reply, 500, "聊天记录查询失败");
        }
        RoleGroups groups;
        for (dao::ChatRecord& record : *records) groups.add(std::move(record));
        // Without records there are no roles to ask for, and the empty list is the reply.
        if (!groups.role_ids.empty()) {
          auto roles = dao::Character_QueryList(groups.role_ids);
          if (!roles) {
            logger::error("查询角色基础信息失败,role_ids:{},err:{}",
                          json::default_text(groups.role_ids), roles.error());
            return httpreply::fail(reply, 500, "查询角色基础信息失败");
          }
          for (const dao::Character& role : *roles) {
            // Roles are matched by id, so their order does not matter; a group whose role is not
            // returned keeps a null RoleInfo.
            const auto group = groups.mapExistsRole.find(role.ID);
            if (group != groups.mapExistsRole.end()) {
              groups.reply.RoleList[group->second].RoleInfo = role::role_info_of(role);
            }
          }
        }
        reply.Data = std::move(groups.reply);
      });
}

}  // namespace vantro::server::chatrecord
