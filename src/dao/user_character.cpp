/*
 * Reads a user's links from `user_characters` on the published service's pool, so the service must
 * be published first, and builds one record per row.
 */
#include "dao/user_character.hpp"

#include <utility>

#include "dao/records.hpp"
#include "dao/service.hpp"

namespace vantro::dao {

namespace {

constexpr std::string_view kSelectUserCharactersByUser =
    "SELECT `id`, `user_id`, `character_id`, `persona` FROM `user_characters` WHERE user_id = ?";

// The indexes follow the column order of the SELECT above; change both together.
UserCharacter user_character_from_row(Row& row) {
  return UserCharacter{.ID = row.int32(0),
                       .UserId = row.int32(1),
                       .CharacterId = row.int32(2),
                       .Persona = row.take_text(3)};
}

}  // namespace

std::expected<std::vector<UserCharacter>, DbError> UserCharacter_QueryList(std::int32_t userId) {
  return records_of(db().query(kSelectUserCharactersByUser, {integer(userId)}),
                    user_character_from_row);
}

}  // namespace vantro::dao
