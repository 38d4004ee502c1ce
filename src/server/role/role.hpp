// Roles: the catalogue, the caller's linked roles, and adding a role to the catalogue.
#pragma once

#include <cstdint>
#include <string>

#include "dao/character.hpp"
#include "http/context.hpp"
#include "json/describe.hpp"

namespace vantro::server::role {

// One role as replies carry it.
struct RoleInfo {
  std::uint64_t RoleId = 0;
  std::int64_t VoiceId = 0;
  std::string RoleName;
  std::string WakeupWords;
  std::string WorldScenario;
  std::string Description;
  std::string Emojis;  // the stored JSON text, sent as a string
  std::string Dialogues;
  std::string AvatarId;
  std::string BackgroundIds;
};

constexpr auto describe(json::Type<RoleInfo>) {
  return json::record(
      "RoleInfo", json::field("RoleId", &RoleInfo::RoleId).json("role_id"),
      json::field("VoiceId", &RoleInfo::VoiceId).json("voice_id"),
      json::field("RoleName", &RoleInfo::RoleName).json("role_name"),
      json::field("WakeupWords", &RoleInfo::WakeupWords).json("wakeup_words"),
      json::field("WorldScenario", &RoleInfo::WorldScenario).json("world_scenario"),
      json::field("Description", &RoleInfo::Description).json("description"),
      json::field("Emojis", &RoleInfo::Emojis).json("emojis"),
      json::field("Dialogues", &RoleInfo::Dialogues).json("dialogues"),
      json::field("AvatarId", &RoleInfo::AvatarId).json("avatar_id"),
      json::field("BackgroundIds", &RoleInfo::BackgroundIds).json("background_ids"));
}

struct CreateRequest {
  std::int64_t VoiceId = 0;
  std::string RoleName;
  std::string WakeupWords;
  std::string WorldScenario;
  std::string Description;
  std::string Emojis;
  std::string Dialogues;
  std::string AvatarId;
  std::string BackgroundIds;
};

constexpr auto describe(json::Type<CreateRequest>) {
  using R = CreateRequest;
  return json::record(
      "CreateRequest", json::field("VoiceId", &R::VoiceId).json("voice_id").binding("gt=0"),
      json::field("RoleName", &R::RoleName).json("role_name"),
      json::field("WakeupWords", &R::WakeupWords).json("wakeup_words").binding("min=1"),
      json::field("WorldScenario", &R::WorldScenario).json("world_scenario").binding("min=1"),
      json::field("Description", &R::Description).json("description").binding("min=1"),
      json::field("Emojis", &R::Emojis).json("emojis"),
      json::field("Dialogues", &R::Dialogues).json("dialogues").binding("min=1"),
      json::field("AvatarId", &R::AvatarId).json("avatar_id").binding("min=0"),
      json::field("BackgroundIds", &R::BackgroundIds).json("background_ids").binding("min=0"));
}

struct CreateReply {
  std::int32_t RoleId = 0;
};

constexpr auto describe(json::Type<CreateReply>) {
  return json::record("CreateReply", json::field("RoleId", &CreateReply::RoleId).json("role_id"));
}

// POST /api/roles/
void Create(http::Context& c);
// GET /api/roles/all
void QueryAllRole(http::Context& c);
// GET /api/roles/
void QueryList(http::Context& c);

// Fills `info` from the stored role.
void Copy_mysql_data(const dao::Character& role, RoleInfo& info);
RoleInfo role_info_of(const dao::Character& role);
// The same, taking the texts over: a catalogue of large roles is not copied on its way out.
RoleInfo role_info_of(dao::Character&& role);

}  // namespace vantro::server::role
