#include "common/time.hpp"
#include "dao/user.hpp"
#include "logger/log.hpp"
#include "server/user/user.hpp"

namespace vantro::server::user {

namespace {

// A NULL column reads as the zero time, whose text is fixed: moved into the local zone it
// would take the zone's local mean time of year 1 (08:05:43 in Asia/Shanghai).
std::string created_at_text(Time createdAt) {
  return is_zero(createdAt) ? "0001-01-01 00:00:00" : format_local_datetime(createdAt);
}

}  // namespace

void Copy_User_Info(const dao::User& user, UserInfo& info) {
  info.UserId = static_cast<std::uint64_t>(user.ID);
  info.AvatarId = user.AvatarId;
  info.Username = user.Username;
  info.CreatedAt = created_at_text(user.CreatedAt);
  info.Tags = user.Tags;
  info.Persona = user.Persona;
}

void full_lastest_userinfo(httpreply::ReplyData& reply, std::int32_t userId) {
  auto found = dao::User_Query(userId);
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
