// User profile: renaming and choosing an avatar, answered with the fresh profile.
#pragma once

#include <cstdint>
#include <string>

#include "dao/user.hpp"
#include "http/context.hpp"
#include "json/describe.hpp"
#include "server/httpreply/httpreply.hpp"

namespace vantro::server::user {

// A user's profile as replies carry it.
struct UserInfo {
  std::uint64_t UserId = 0;
  std::string AvatarId;
  std::string Username;
  std::string CreatedAt;  // local time text
  std::string Tags;       // the stored JSON text, sent as a string
  std::string Persona;
};

constexpr auto describe(json::Type<UserInfo>) {
  return json::record("UserInfo", json::field("UserId", &UserInfo::UserId).json("user_id"),
                      json::field("AvatarId", &UserInfo::AvatarId).json("avatar_id"),
                      json::field("Username", &UserInfo::Username).json("username"),
                      json::field("CreatedAt", &UserInfo::CreatedAt).json("created_at"),
                      json::field("Tags", &UserInfo::Tags).json("tags"),
                      json::field("Persona", &UserInfo::Persona).json("persona"));
}

struct QueryReply {
  user::UserInfo UserInfo;
};

constexpr auto describe(json::Type<QueryReply>) {
  return json::record("QueryReply",
                      json::field("UserInfo", &QueryReply::UserInfo).json("user_info"));
}

struct ChangeUsernameRequest {
  std::string Username;
};

constexpr auto describe(json::Type<ChangeUsernameRequest>) {
  return json::record(
      "ChangeUsernameRequest",
      json::field("Username", &ChangeUsernameRequest::Username).json("username").binding("min=1"));
}

struct ChangeAvatarIdRequest {
  std::string AvatarId;
};

constexpr auto describe(json::Type<ChangeAvatarIdRequest>) {
  return json::record(
      "ChangeAvatarIdRequest",
      json::field("AvatarId", &ChangeAvatarIdRequest::AvatarId).json("avatar_id").binding("min=1"));
}

// PUT /api/users/username
void ChangeUsername(http::Context& c);
// PUT /api/users/avatar_id
void ChangeAvatarId(http::Context& c);

// Fills `info` from the stored user.
void Copy_User_Info(const dao::User& user, UserInfo& info);
// Reads the user afresh and puts its profile into the envelope, or the read failure.
void full_lastest_userinfo(httpreply::ReplyData& reply, std::int32_t userId);

}  // namespace vantro::server::user
