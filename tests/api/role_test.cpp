// The role catalogue, the caller's linked roles and adding roles, through the real server and
// a real database.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "api/api_fixture.hpp"
#include "support/table_hold.hpp"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// A role as the catalogue shows it.
boost::json::object role_json(std::int64_t id, std::int64_t voice, std::string_view name,
                              std::string_view emojis = "{}") {
  // The wakeup words are derived from the name, so name "older" gives "你好 older". The other texts
  // are fixed, which lets insert_role write a row from the same object that the tests later expect
  // back.
  return {{"role_id", id},
          {"voice_id", voice},
          {"role_name", name},
          {"wakeup_words", "你好 " + std::string(name)},
          {"world_scenario", "a quiet library"},
          {"description", "reads aloud"},
          {"emojis", emojis},
          {"dialogues", "Q: hi\nA: hello"},
          {"avatar_id", "0123456789abcdef0123456789abcdef"},
          {"background_ids", "aaaa,bbbb"}};
}

// Fixture for the role tests. SetUp gives each test its own user id and token, get and create send
// requests as that user, and insert_role and link write rows straight to the database without
// going through the API. Links are kept apart by user id, but the role table is not, so a test
// that compares the whole catalogue must empty it first.
class RoleTest : public vantro::testing::ApiTest {
 protected:
  // A caller of its own for each test, so that links of other tests never show.
  void SetUp() override {
    ApiTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so without this check the
    // setup would go on after a failed start.
    if (HasFatalFailure()) return;
    // Static because GoogleTest builds a new fixture object for each test: the first test to run
    // gets user 1000, the next 1001.
    static std::atomic<std::int32_t> next_user{1000};
    user_id_ = next_user++;
    token_ = vantro::testing::token_for(user_id_);
  }

  vantro::testing::HttpResponse get(const std::string& target) {
    return client().get(target, vantro::testing::authorization(token_));
  }
  vantro::testing::HttpResponse create(const std::string& body) {
    return client().post("/api/roles/", body, vantro::testing::authorization(token_));
  }

  // Stores a role as role_json shows it and returns its id.
  static std::int64_t insert_role(std::int64_t voice, std::string_view name) {
    // The id 0 is a placeholder: only the text members are read from this object, and the database
    // assigns the real id.
    const boost::json::object role = role_json(0, voice, name);
    // Turns one member into an SQL string literal. A newline becomes the two characters \n, which
    // SQL reads back as a newline, so the dialogues stay on one line of the statement. Quotes and
    // backslashes are not escaped, so names passed to insert_role must contain neither.
    auto quoted = [&](std::string_view key) {
      std::string text = "'";
      for (char c : role.at(key).as_string())
        text += c == '\n' ? std::string("\\n") : std::string(1, c);
      return text + "'";
    };
    // The INSERT prints no rows, so the output is just the id from LAST_INSERT_ID and a newline,
    // where stoll stops. Both statements go in one call because LAST_INSERT_ID belongs to the
    // connection that did the insert.
    return std::stoll(database().admin(fmt::format(
        "INSERT INTO `character` (voice_id, avatar_id, background_ids, name, wakeup_words, "
        "world_scenario, description, emojis, dialogues) VALUES ({}, {}, {}, {}, {}, {}, {}, {}, "
        "{}); SELECT LAST_INSERT_ID()",
        voice, quoted("avatar_id"), quoted("background_ids"), quoted("role_name"),
        quoted("wakeup_words"), quoted("world_scenario"), quoted("description"), quoted("emojis"),
        quoted("dialogues"))));
  }

  void link(std::int64_t role_id) const {
    // The doubled braces are fmt's escape and store the persona {}. The role id is not checked
    // here, so a test can link a role twice or link one that does not exist.
    database().admin(fmt::format(
        "INSERT INTO user_characters (user_id, character_id, persona) VALUES ({}, {}, '{{}}')",
        user_id_, role_id));
  }

  std::int32_t user_id() const { return user_id_; }

 private:
  std::int32_t user_id_ = 0;
  std::string token_;
};

// The SQL lines of a piece of the log that read the role table.
std::vector<std::string> role_reads(const std::string& log) {
  std::vector<std::string> reads;
  // Each round cuts from one SQL tag to the next \r\n and resumes the search there. If the last
  // line has no \r\n, end is npos: substr then takes the rest of the log and the next find ends
  // the loop.
  for (std::size_t start = 0; (start = log.find("[SQL   ]", start)) != std::string::npos;) {
    const std::size_t end = log.find("\r\n", start);
    std::string line = log.substr(start, end - start);
    if (line.find("FROM `character`") != std::string::npos) reads.push_back(line);
    start = end;
  }
  return reads;
}

TEST_F(RoleTest, ACreatedRoleJoinsTheCatalogue) {
  const boost::json::object sent{{"voice_id", 900001},
                                 {"role_name", "图书管理员"},
                                 {"wakeup_words", "你好 图书管理员"},
                                 {"world_scenario", "a quiet library"},
                                 {"description", "reads aloud"},
                                 {"emojis", R"({"smile":"😀"})"},
                                 {"dialogues", "Q: hi\nA: hello"},
                                 {"avatar_id", "0123456789abcdef0123456789abcdef"},
                                 {"background_ids", "aaaa,bbbb"}};
  const boost::json::value data =
      vantro::testing::success_data(create(boost::json::serialize(sent)));
  ASSERT_TRUE(data.is_object());
  // The answer carries the new id and nothing else, so the stored texts have to be checked through
  // the catalogue below.
  ASSERT_EQ(data.as_object().size(), 1u);
  const std::int64_t id = vantro::testing::number_of(data, "role_id");

  const boost::json::value catalogue = vantro::testing::success_data(get("/api/roles/all"));
  ASSERT_TRUE(catalogue.is_array());
  // Contains rather than an exact list, because roles stored by other tests may also be in the
  // catalogue.
  EXPECT_THAT(catalogue.as_array(), ::testing::Contains(boost::json::value(
                                        role_json(id, 900001, "图书管理员", R"({"smile":"😀"})"))));
  // Not linked to the caller.
  EXPECT_EQ(database().admin(fmt::format("SELECT COUNT(*) FROM user_characters WHERE "
                                         "character_id = {}",
                                         id)),
            "0\n");
}

TEST_F(RoleTest, CreateStoresEmptyEmojisAsAnEmptyObjectAndKeepsOtherTexts) {
  struct Case {
    std::string extra;   // JSON members after the required ones
    std::string stored;  // name, emojis, avatar_id and background_ids as stored
  };
  // The expected text is one tab-separated row ending in a newline. "\t{}\t\t\n" therefore means
  // an empty name, emojis {}, an empty avatar_id and empty background_ids. Missing, empty and null
  // emojis all come out as {}, while "[1, 2]" is kept as sent.
  const std::vector<Case> cases = {
      {"", "\t{}\t\t\n"},
      {R"(,"emojis":"")", "\t{}\t\t\n"},
      {R"(,"emojis":null)", "\t{}\t\t\n"},
      {R"(,"emojis":"[1, 2]","role_name":"名","avatar_id":"a","background_ids":"b,c")",
       "名\t[1, 2]\ta\tb,c\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    // The fixed part leaves the JSON object open, so each extra has to start with a comma, and the
    // closing brace is added last.
    const boost::json::value data = vantro::testing::success_data(
        create(R"({"voice_id":1,"wakeup_words":"w","world_scenario":"s","description":"d",)"
               R"("dialogues":"x")" +
               c.extra + "}"));
    ASSERT_TRUE(data.is_object());
    EXPECT_EQ(database().admin(fmt::format("SELECT name, emojis, avatar_id, background_ids FROM "
                                           "`character` WHERE id = {}",
                                           vantro::testing::number_of(data, "role_id"))),
              c.stored);
  }
}

TEST_F(RoleTest, CreateRejectsBrokenRulesWith400AndStoresNothing) {
  const std::string complete =
      R"("wakeup_words":"w","world_scenario":"s","description":"d","dialogues":"x")";
  // Builds the message for one broken rule; the field name goes in twice through {0}.
  auto rule = [](std::string_view field, std::string_view tag) {
    return fmt::format(
        "Key: 'CreateRequest.{0}' Error:Field validation for '{0}' failed on the "
        "'{1}' tag",
        field, tag);
  };
  struct Case {
    std::string body;
    std::string message;
  };
  // A missing voice_id gives the same message as 0, since both fail "gt". Several broken rules are
  // reported together, one per line, with VoiceId first and Dialogues last. An empty body gives
  // "EOF", a body cut off midway "unexpected EOF".
  const std::vector<Case> cases = {
      {"", "EOF"},
      {"{" + complete + "}", rule("VoiceId", "gt")},
      {R"({"voice_id":0,)" + complete + "}", rule("VoiceId", "gt")},
      {R"({"voice_id":-5,)" + complete + "}", rule("VoiceId", "gt")},
      {R"({"voice_id":1,"wakeup_words":"w","world_scenario":"s","description":"","dialogues":"x"})",
       rule("Description", "min")},
      {R"({"voice_id":0,"wakeup_words":"","world_scenario":"s","description":"d","dialogues":""})",
       rule("VoiceId", "gt") + "\n" + rule("WakeupWords", "min") + "\n" + rule("Dialogues", "min")},
      {"{}", rule("VoiceId", "gt") + "\n" + rule("WakeupWords", "min") + "\n" +
                 rule("WorldScenario", "min") + "\n" + rule("Description", "min") + "\n" +
                 rule("Dialogues", "min")},
      {R"({"voice_id":1,)", "unexpected EOF"},
  };
  // The count and the log mark are taken before the first request, so the checks at the end cover
  // all the rejected bodies together.
  const std::string before = database().admin("SELECT COUNT(*) FROM `character`");
  const std::size_t mark = world().log_mark();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    vantro::testing::expect_failure(create(c.body), 400, "invalid json data,err:" + c.message);
  }
  // A string where a number belongs fails while the JSON is decoded, before the field rules run.
  // Only the prefix is checked, along with the absence of the "Key" that starts a rule message.
  const vantro::testing::Envelope wrong_kind =
      vantro::testing::envelope_of(create(R"({"voice_id":"1",)" + complete + "}"));
  EXPECT_EQ(wrong_kind.status, 400);
  EXPECT_THAT(wrong_kind.message, ::testing::StartsWith("invalid json data,err:"));
  EXPECT_THAT(wrong_kind.message, Not(::testing::StartsWith("invalid json data,err:Key")));
  EXPECT_EQ(database().admin("SELECT COUNT(*) FROM `character`"), before);
  // Rejected input is the caller's mistake, so it must leave no error in the server's log.
  EXPECT_THAT(vantro::testing::server_messages(world().log_since(mark), "error"), IsEmpty());
}

TEST_F(RoleTest, CreateAnswers500WhenTheDatabaseRefuses) {
  // The body stops inside the role_name string; each request below supplies the name and closes
  // the quote and the brace.
  const std::string body =
      R"({"voice_id":1,"wakeup_words":"w","world_scenario":"s","description":"d",)"
      R"("dialogues":"x","role_name":")";
  const std::size_t mark = world().log_mark();
  {
    // The refusal lasts as long as this object, so the block ends before the 32-character name
    // that must be accepted.
    const auto refused = vantro::testing::refuse(database(), "INSERT", "character");
    vantro::testing::expect_failure(create(body + "refused\"}"), 500, "添加角色失败");
  }
  // No length check of the service's own: the 32 characters of the column decide.
  vantro::testing::success_data(create(body + std::string(32, 'n') + "\"}"));
  vantro::testing::expect_failure(create(body + std::string(33, 'n') + "\"}"), 500, "添加角色失败");
  // Nor of the emojis' JSON: the column's check decides.
  vantro::testing::expect_failure(create(body + R"(e","emojis":"not json"})"), 500, "添加角色失败");
  // Exactly three errors in request order: the refused insert, the name of 33 characters and the
  // emojis that are not JSON. The accepted name of 32 characters adds none.
  EXPECT_THAT(
      vantro::testing::server_messages(world().log_since(mark), "error"),
      ElementsAre(fmt::format("dao.Character_Insert failed, err:{}", vantro::testing::kRefusal),
                  "dao.Character_Insert failed, err:Error 1406 (22001): Data too long "
                  "for column 'name' at row 1",
                  StartsWith("dao.Character_Insert failed, err:Error 4025 (23000): "
                             "CONSTRAINT `character.emojis` failed")));
  // CHAR_LENGTH counts characters, so the accepted name of 32 is not matched; a count of 0 means
  // none of the three failed inserts left a row.
  EXPECT_EQ(database().admin("SELECT COUNT(*) FROM `character` WHERE name = 'refused' OR "
                             "CHAR_LENGTH(name) > 32 OR name = 'e'"),
            "0\n");
}

TEST_F(RoleTest, TheCatalogueListsEveryRoleInTheDatabasesOrder) {
  // Emptied first because the checks below compare the entire catalogue, which would otherwise
  // include roles from other tests.
  database().admin("DELETE FROM `character`");
  // With no roles the data is an empty array, not null.
  EXPECT_EQ(vantro::testing::success_data(get("/api/roles/all")), boost::json::array());
  // The catalogue needs no link and no particular caller.
  const std::int64_t first = insert_role(3, "甲");
  const std::int64_t second = insert_role(4, "乙");
  // A NULL voice reads as 0.
  const std::int64_t third = insert_role(5, "丙");
  database().admin(fmt::format("UPDATE `character` SET voice_id = NULL WHERE id = {}", third));
  EXPECT_EQ(vantro::testing::success_data(get("/api/roles/all")),
            (boost::json::array{role_json(first, 3, "甲"), role_json(second, 4, "乙"),
                                role_json(third, 0, "丙")}));
}

TEST_F(RoleTest, TheCatalogueAnswers500WhenItCannotBeRead) {
  const std::size_t mark = world().log_mark();
  {
    // The table is hidden only inside this block and is back for the tests that follow.
    const auto hidden = vantro::testing::hide_table(database(), "character");
    vantro::testing::expect_failure(get("/api/roles/all"), 500, "角色列表查询失败");
  }
  EXPECT_THAT(vantro::testing::server_messages(world().log_since(mark), "error"),
              ElementsAre("角色列表查询失败,err:" +
                          vantro::testing::missing_table_error(database(), "character")));
}

// The catalogue's statement waits in a coroutine: requests held at the database hold none of
// the I/O threads, which go on answering other routes meanwhile.
TEST_F(RoleTest, CataloguesWaitingOnTheDatabaseLeaveOtherRoutesAnswering) {
  constexpr int kWaiting = 8;  // more than the server has I/O threads
  std::atomic<int> served = 0;
  std::vector<std::thread> callers;
  {
    const vantro::testing::TableHold hold(database(), "character");
    for (int i = 0; i < kWaiting; ++i) {
      callers.emplace_back([&] {
        if (get("/api/roles/all").status == 200) ++served;
      });
    }
    // Goes on only once all eight requests are blocked at the table; otherwise the requests below
    // might be answered before the threads were really put to the test.
    hold.wait_for_waiters(kWaiting);
    // EXPECT rather than ASSERT: a fatal failure would return while the threads are still
    // joinable, and destroying them would end the whole test program.
    EXPECT_EQ(get("/api/roles/").status, 200u);  // the caller's links: another table
    EXPECT_EQ(get("/api/no-such-route").status, 404u);
    // Still zero, so the two answers above came while every catalogue request was waiting.
    EXPECT_EQ(served, 0);
  }
  // Joined after the block has released the table; inside it, the join would wait for requests
  // that the hold itself keeps blocked.
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(served, kWaiting);
}

TEST_F(RoleTest, ACallerWithoutLinksGetsAnEmptyListWithoutARoleQuery) {
  // A role exists but is not linked, so the empty answer comes from the missing link and not from
  // an empty table.
  insert_role(1, "unlinked");
  const std::size_t mark = world().log_mark();
  EXPECT_EQ(vantro::testing::success_data(get("/api/roles/")), boost::json::array());
  EXPECT_THAT(role_reads(world().log_since(mark)), IsEmpty());
}

TEST_F(RoleTest, LinkedRolesComeOnceEachInTheDatabasesOrderWithoutDanglingLinks) {
  const std::int64_t older = insert_role(11, "older");
  const std::int64_t newer = insert_role(12, "newer");
  insert_role(13, "not linked");
  // The links are made newer, older, newer, plus an id with no role. The expected answer is older,
  // then newer: it follows neither the order of the links nor their number, and the dangling id is
  // dropped without an error.
  for (std::int64_t role : {newer, older, newer, std::int64_t{2000000000}}) link(role);
  // Another user's link never shows.
  database().admin(
      fmt::format("INSERT INTO user_characters (user_id, character_id) VALUES ({}, {})",
                  user_id() + 500000, older));

  EXPECT_EQ(vantro::testing::success_data(get("/api/roles/")),
            (boost::json::array{role_json(older, 11, "older"), role_json(newer, 12, "newer")}));
}

TEST_F(RoleTest, LinkedRolesAnswer500WhenEitherReadFails) {
  const std::int64_t role = insert_role(21, "linked");
  // Linked twice on purpose: the log message expected below lists the id twice, so the ids are
  // logged as read, before any duplicates are removed.
  link(role);
  link(role);
  const std::size_t mark = world().log_mark();
  {
    const auto hidden = vantro::testing::hide_table(database(), "user_characters");
    vantro::testing::expect_failure(get("/api/roles/"), 500, "查询用户关联角色列表失败");
  }
  {
    // The links can be read again here, so the request gets past the first query and fails at the
    // second, with its own message.
    const auto hidden = vantro::testing::hide_table(database(), "character");
    vantro::testing::expect_failure(get("/api/roles/"), 500, "查询角色列表失败");
  }
  EXPECT_THAT(
      vantro::testing::server_messages(world().log_since(mark), "error"),
      ElementsAre(
          "查询用户关联角色列表失败,err:" +
              vantro::testing::missing_table_error(database(), "user_characters"),
          fmt::format("查询角色列表失败,userId:{},roleIds:[{} {}],err:{}", user_id(), role, role,
                      vantro::testing::missing_table_error(database(), "character"))));
}

}  // namespace
