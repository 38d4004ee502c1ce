// The role catalogue (table `character`, shared with other components of the product).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "dao/db_error.hpp"

namespace vantro::dao {

// A role users talk with.
struct Character {
  std::int32_t ID = 0;
  std::int64_t VoiceId = 0;
  std::string AvatarId;
  std::string BackgroundIds;  // background image ids, comma separated
  std::string Name;
  std::string WakeupWords;
  std::string WorldScenario;
  std::string Description;
  std::string Emojis;  // JSON text, written as given (the column takes no NULL)
  std::string Dialogues;
};

// Inserts `data` as a new role, every field as it holds (a VoiceId of 0 is stored as 0), and
// writes the new id back into `data`. Returns the new id.
std::expected<std::int32_t, DbError> Character_Insert(Character& data);

// Every role, in the order the database returns them.
std::expected<std::vector<Character>, DbError> Character_QueryAllCharacter();

// The roles whose id is among `characterIds`; an empty list finds none.
std::expected<std::vector<Character>, DbError> Character_QueryList(
    std::span<const std::int32_t> characterIds);

}  // namespace vantro::dao
