#include "dao/character.hpp"

#include <fmt/format.h>

#include <source_location>
#include <utility>

#include "dao/in_list.hpp"
#include "dao/service.hpp"

namespace vantro::dao {

namespace {

// The table's name is a reserved word: it is quoted in every statement.
constexpr std::string_view kInsertCharacter =
    "INSERT INTO `character` (`voice_id`, `avatar_id`, `background_ids`, `name`, "
    "`wakeup_words`, `world_scenario`, `description`, `emojis`, `dialogues`) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";

constexpr std::string_view kSelectAllCharacters =
    "SELECT `id`, `voice_id`, `avatar_id`, `background_ids`, `name`, `wakeup_words`, "
    "`world_scenario`, `description`, `emojis`, `dialogues` FROM `character`";

// {} takes the placeholder list of the ids (in_list_placeholders), never a value.
constexpr std::string_view kSelectCharactersByIds =
    "SELECT `id`, `voice_id`, `avatar_id`, `background_ids`, `name`, `wakeup_words`, "
    "`world_scenario`, `description`, `emojis`, `dialogues` FROM `character` "
    "WHERE `character`.`id` IN ({})";

Database& db() {
  return *s().db;
}

// Columns in the order of the SELECTs above.
Character character_from_row(const Row& row) {
  return Character{.ID = row.int32(0),
                   .VoiceId = row.int64(1),
                   .AvatarId = row.text(2),
                   .BackgroundIds = row.text(3),
                   .Name = row.text(4),
                   .WakeupWords = row.text(5),
                   .WorldScenario = row.text(6),
                   .Description = row.text(7),
                   .Emojis = row.text(8),
                   .Dialogues = row.text(9)};
}

std::expected<std::vector<Character>, DbError> characters_of(
    std::expected<QueryResult, DbError> rows) {
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<Character> characters;
  characters.reserve(rows->rows.size());
  for (const Row& row : rows->rows) characters.push_back(character_from_row(row));
  return characters;
}

}  // namespace

std::expected<std::int32_t, DbError> Character_Insert(Character& data) {
  auto inserted = db().exec(kInsertCharacter,
                            {integer(data.VoiceId), text(data.AvatarId), text(data.BackgroundIds),
                             text(data.Name), text(data.WakeupWords), text(data.WorldScenario),
                             text(data.Description), text(data.Emojis), text(data.Dialogues)});
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  data.ID = static_cast<std::int32_t>(inserted->insert_id);
  return data.ID;
}

std::expected<std::vector<Character>, DbError> Character_QueryAllCharacter() {
  return characters_of(db().query(kSelectAllCharacters));
}

std::expected<std::vector<Character>, DbError> Character_QueryList(
    std::span<const std::int32_t> characterIds) {
  return characters_of(
      db().query(fmt::format(kSelectCharactersByIds, in_list_placeholders(characterIds.size())),
                 in_list_params(characterIds), std::source_location::current()));
}

}  // namespace vantro::dao
