/*
 * Checks storing and reading roles and the links between users and roles on a real server. The
 * fixture opens a connection pool on a database of its own and installs it with set_service, which
 * is where the dao functions, called without a connection, find it. Rows come either from
 * Character_Insert or directly from admin when a test needs a value such as NULL. The lists are
 * compared without relying on the order of their rows.
 */
#include "dao/character.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "dao/service.hpp"
#include "dao/user_character.hpp"
#include "logger/log.hpp"
#include "support/test_database.hpp"

namespace {

namespace dao = vantro::dao;

// The database is a member, so it exists before SetUp opens the pool and is still there when
// TearDown replaces the service with an empty one. That lets the pool go before its database does.
class CharacterDaoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = dao::Database::open(*dao::parse_dsn(database_.dsn()),
                                  vantro::logger::SqlLogAdapterInstance());
    ASSERT_TRUE(db) << db.error().text();
    dao::set_service(dao::Service{database_.dsn(), std::move(*db)});
  }
  void TearDown() override { dao::set_service(dao::Service{}); }

  std::string admin(std::string_view sql) const { return database_.admin(sql); }

  vantro::testing::TestDatabase database_;
};

dao::Character role(std::string name, std::int64_t voice_id) {
  dao::Character c;
  c.VoiceId = voice_id;
  // The name is used here before it is moved from below; the other way round, the avatar id would
  // be built from a moved-from string.
  c.AvatarId = "av-" + name;
  c.BackgroundIds = "bg1,bg2";
  c.Name = std::move(name);
  c.WakeupWords = "hello";
  c.WorldScenario = "a quiet town";
  c.Description = "kind";
  c.Emojis = "{\"smile\":\"s.png\"}";
  c.Dialogues = "hi|hello";
  return c;
}

std::vector<std::string> names_of(const std::vector<dao::Character>& roles) {
  std::vector<std::string> names;
  for (const dao::Character& c : roles) names.push_back(c.Name);
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(CharacterDaoTest, InsertStoresEveryFieldAndAnswersTheNewId) {
  // Zero must be stored as the number 0 and not as NULL, which the query below shows with "0" for
  // IS NULL and "0" for the value. 2147483647 is the largest 32-bit signed integer.
  const dao::Character roles[] = {role("zero-voice", 0), role("big-voice", 2147483647)};
  // Each role is copied because Character_Insert writes the new id into its argument.
  for (dao::Character data : roles) {
    SCOPED_TRACE(data.Name);
    auto id = dao::Character_Insert(data);
    ASSERT_TRUE(id) << id.error().text();
    EXPECT_GT(*id, 0);
    EXPECT_EQ(data.ID, *id);
    EXPECT_EQ(admin("SELECT voice_id IS NULL, voice_id FROM `character` WHERE id = " +
                    std::to_string(*id)),
              "0\t" + std::to_string(data.VoiceId) + "\n");
  }

  auto all = dao::Character_QueryAllCharacter();
  ASSERT_TRUE(all) << all.error().text();
  ASSERT_EQ(all->size(), 2u);
  // The list may come in either order, so the role is picked by its name.
  const dao::Character& stored = all->front().Name == "zero-voice" ? all->front() : all->back();
  const dao::Character expected = role("zero-voice", 0);
  EXPECT_GT(stored.ID, 0);
  EXPECT_EQ(stored.VoiceId, 0);
  EXPECT_EQ(stored.AvatarId, expected.AvatarId);
  EXPECT_EQ(stored.BackgroundIds, expected.BackgroundIds);
  EXPECT_EQ(stored.WakeupWords, expected.WakeupWords);
  EXPECT_EQ(stored.WorldScenario, expected.WorldScenario);
  EXPECT_EQ(stored.Description, expected.Description);
  EXPECT_EQ(stored.Emojis, expected.Emojis);
  EXPECT_EQ(stored.Dialogues, expected.Dialogues);
}

TEST_F(CharacterDaoTest, QueriesOfAnEmptyCatalogueAnswerEmptyLists) {
  auto all = dao::Character_QueryAllCharacter();
  ASSERT_TRUE(all) << all.error().text();
  EXPECT_TRUE(all->empty());
  const std::vector<std::int32_t> ids{1};
  auto listed = dao::Character_QueryList(ids);
  ASSERT_TRUE(listed) << listed.error().text();
  EXPECT_TRUE(listed->empty());
}

TEST_F(CharacterDaoTest, QueryListFindsTheRolesOfTheIds) {
  std::vector<std::int32_t> ids;
  for (const char* name : {"a", "b", "c"}) {
    dao::Character data = role(name, 1);
    ASSERT_TRUE(dao::Character_Insert(data));
    ids.push_back(data.ID);
  }
  struct Case {
    std::vector<std::int32_t> ids;
    std::vector<std::string> names;
  };
  // An id without a role, here 9999, is passed over without an error, an id given twice yields its
  // role once, and no ids at all yield an empty list.
  const Case cases[] = {
      {{ids[0], ids[2], 9999}, {"a", "c"}},
      {{ids[1], ids[1]}, {"b"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.ids));
    auto listed = dao::Character_QueryList(c.ids);
    ASSERT_TRUE(listed) << listed.error().text();
    EXPECT_EQ(names_of(*listed), c.names);
  }
}

TEST_F(CharacterDaoTest, UserCharacterListHoldsTheLinksOfOneUser) {
  // The rows are written directly so that one persona can be NULL, which must read as an empty
  // string. The link of user 8 shares role 10 with user 7 and must stay out of the list.
  admin(
      "INSERT INTO user_characters (id, user_id, character_id, persona) VALUES "
      "(1, 7, 10, '{\"mood\":\"calm\"}'), (2, 8, 10, NULL), (3, 7, 11, NULL)");
  auto links = dao::UserCharacter_QueryList(7);
  ASSERT_TRUE(links) << links.error().text();
  ASSERT_EQ(links->size(), 2u);
  const dao::UserCharacter& first = links->at(0).ID == 1 ? links->at(0) : links->at(1);
  const dao::UserCharacter& second = links->at(0).ID == 1 ? links->at(1) : links->at(0);
  EXPECT_EQ(first.UserId, 7);
  EXPECT_EQ(first.CharacterId, 10);
  EXPECT_EQ(first.Persona, "{\"mood\":\"calm\"}");
  EXPECT_EQ(second.CharacterId, 11);
  EXPECT_EQ(second.Persona, "");

  auto none = dao::UserCharacter_QueryList(99);
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_TRUE(none->empty());
}

}  // namespace
