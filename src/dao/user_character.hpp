// Links between users and the roles they talk with (table `user_characters`, shared with
// other components of the product).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "dao/db_error.hpp"

namespace vantro::dao {

struct UserCharacter {
  std::int32_t ID = 0;
  std::int32_t UserId = 0;
  std::int32_t CharacterId = 0;
  std::string Persona;  // JSON text; empty when the column is NULL
};

// The links of one user, in the order the database returns them.
std::expected<std::vector<UserCharacter>, DbError> UserCharacter_QueryList(std::int32_t userId);

}  // namespace vantro::dao
