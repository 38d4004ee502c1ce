/*
 * Reads a user and shapes it into the profile that replies carry; the handlers that change a
 * profile finish with it, so their answer shows what is stored.
 */
#include "common/time.hpp"
#include "dao/user.hpp"
#include "logger/log.hpp"
#include "server/user/user.hpp"

namespace vantro::server::user {

void Copy_User_Info(const dao::User& user, UserInfo& info) {
  info.UserId = static_cast<std::uint64_t>(user.ID);
  info.AvatarId = user.AvatarId;
  info.Username = user.Username;
  info.CreatedAt = format_local_datetime(user.CreatedAt);
  info.Tags = user.Tags;
  info.Persona = user.Persona;
}

void full_lastest_userinfo(httpreply::ReplyData& reply, std::int32_t userId) {
  auto found = dao::User_Query(userId);
  // Two cases fail here: the read itself, and a read that finds no user, which is logged as
  // "<nil>".
  if (!found || !*found) {
    logger::error("查询用户最新信息失败，userId:{},err:{}", userId,
                  found ? std::string{"<nil>"} : found.error().text());
    httpreply::fail(reply, 500, "查询用户信息失败");
    return;
  }
  QueryReply data;
  Copy_User_Info(**found, data.UserInfo);
  reply.Data = std::move(data);
}

}  // namespace vantro::server::user
