/*
 * Turns a stored role into the form replies carry, either by copying its texts or by taking them
 * over from a role that is given up. A field added to RoleInfo has to be set in both
 * Copy_mysql_data and the rvalue overload.
 */
#include "server/role/role.hpp"

namespace vantro::server::role {

// Assigns each field of `info`, so nothing from an earlier use of it remains.
void Copy_mysql_data(const dao::Character& role, RoleInfo& info) {
  info.RoleId = static_cast<std::uint64_t>(role.ID);
  info.VoiceId = role.VoiceId;
  info.RoleName = role.Name;
  info.WakeupWords = role.WakeupWords;
  info.WorldScenario = role.WorldScenario;
  info.Description = role.Description;
  info.Emojis = role.Emojis;
  info.Dialogues = role.Dialogues;
  info.AvatarId = role.AvatarId;
  info.BackgroundIds = role.BackgroundIds;
}

RoleInfo role_info_of(const dao::Character& role) {
  RoleInfo info;
  Copy_mysql_data(role, info);
  return info;
}

// Leaves the texts of `role` moved-from, so a caller must not rely on them afterwards.
RoleInfo role_info_of(dao::Character&& role) {
  return {.RoleId = static_cast<std::uint64_t>(role.ID),
          .VoiceId = role.VoiceId,
          .RoleName = std::move(role.Name),
          .WakeupWords = std::move(role.WakeupWords),
          .WorldScenario = std::move(role.WorldScenario),
          .Description = std::move(role.Description),
          .Emojis = std::move(role.Emojis),
          .Dialogues = std::move(role.Dialogues),
          .AvatarId = std::move(role.AvatarId),
          .BackgroundIds = std::move(role.BackgroundIds)};
}

}  // namespace vantro::server::role
