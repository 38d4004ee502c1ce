/*
 * Stores and reads roles through the shared database handle, with each value bound as a parameter.
 * Both reads select the same ten columns, so one row mapper serves them, and the insert leaves out
 * the id, which the database assigns and the code copies back into the caller's record.
 */
#include "dao/character.hpp"

#include "dao/in_list.hpp"
#include "dao/records.hpp"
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

// Columns in the order of the SELECTs above.
Character character_from_row(Row& row) {
  // Fields are read by position, so a column added to or moved in one SELECT has to change in the
  // other and here as well.
  return Character{.ID = row.int32(0),
                   .VoiceId = row.int64(1),
                   .AvatarId = row.take_text(2),
                   .BackgroundIds = row.take_text(3),
                   .Name = row.take_text(4),
                   .WakeupWords = row.take_text(5),
                   .WorldScenario = row.take_text(6),
                   .Description = row.take_text(7),
                   .Emojis = row.take_text(8),
                   .Dialogues = row.take_text(9)};
}

}  // namespace

std::expected<std::int32_t, DbError> Character_Insert(Character& data) {
  auto inserted = db().exec(kInsertCharacter,
                            {integer(data.VoiceId), text(data.AvatarId), text(data.BackgroundIds),
                             text(data.Name), text(data.WakeupWords), text(data.WorldScenario),
                             text(data.Description), text(data.Emojis), text(data.Dialogues)});
  return map_value(std::move(inserted), [&](const ExecResult& done) {
    // insert_id is narrowed to the 32 bits of ID, and the caller gets the same number in the
    // record and as the result.
    data.ID = static_cast<std::int32_t>(done.insert_id);
    return data.ID;
  });
}

// Reads the whole table into memory, with no filter or limit.
std::expected<std::vector<Character>, DbError> Character_QueryAllCharacter() {
  return records_of(db().query(kSelectAllCharacters), character_from_row);
}

// An id without a role matches nothing, so the result can be shorter than characterIds; with no
// ORDER BY, callers should pair roles with ids by ID, not by position.
std::expected<std::vector<Character>, DbError> Character_QueryList(
    std::span<const std::int32_t> characterIds) {
  return records_of(query_by_ids(db(), kSelectCharactersByIds, {}, characterIds),
                    character_from_row);
}

}  // namespace vantro::dao
