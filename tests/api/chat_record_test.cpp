// Chat records: upload, the existence check and the two histories, through the real server
// and a real database.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <string>
#include <vector>

#include "api/api_fixture.hpp"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// A record as the histories show it.
boost::json::object record_json(std::int64_t id, std::int64_t user, std::int64_t role,
                                int direction, std::string_view message,
                                std::string_view created_at) {
  // The keys follow the response, not the table: role_id holds the column character_id and
  // create_at holds created_at. Boost.JSON compares objects by key and value, so the order of the
  // keys here does not matter.
  return {{"chat_record_id", id},   {"user_id", user},    {"role_id", role},
          {"direction", direction}, {"message", message}, {"create_at", created_at}};
}

// "Key: 'R.F' Error:Field validation for 'F' failed on the 't' tag"
std::string rule(std::string_view record, std::string_view field, std::string_view tag) {
  // The field fills two places, hence the numbered arguments. For example rule("UploadRequest",
  // "RoleId", "gt") gives "Key: 'UploadRequest.RoleId' Error:Field validation for 'RoleId' failed
  // on the 'gt' tag".
  return fmt::format("Key: '{0}.{1}' Error:Field validation for '{1}' failed on the '{2}' tag",
                     record, field, tag);
}

// Tests are kept apart by user id, not by emptying tables. get() and upload() go through the
// server with the caller's token, while insert_record() and insert_role() write straight to the
// database, which lets a test choose created_at, which an upload does not take.
class ChatRecordTest : public vantro::testing::ApiTest {
 protected:
  // A caller of its own for each test, so that records of other tests never show.
  void SetUp() override {
    // A fatal failure in the base set-up returns only from that function, so it has to be asked
    // for here. Without the check the lines below would run on a fixture that is not ready.
    ApiTest::SetUp();
    if (HasFatalFailure()) return;
    // Shared by the tests of this process: the first gets 5000, the next 5001 and so on. Tests
    // that need a stranger use user_id() + 100000, far above what this counter reaches.
    static std::atomic<std::int32_t> next_user{5000};
    user_id_ = next_user++;
    token_ = vantro::testing::token_for(user_id_);
  }

  std::int32_t user_id() const { return user_id_; }

  // The target is sent as given, so callers write blanks in a query as "+" or "%20" themselves.
  vantro::testing::HttpResponse get(const std::string& target) {
    return client().get(target, vantro::testing::authorization(token_));
  }
  // The body is taken as text rather than as a JSON object so that tests can also send an empty or
  // a cut-off body.
  vantro::testing::HttpResponse upload(const std::string& body) {
    return client().post("/api/chat_records/", body, vantro::testing::authorization(token_));
  }

  // Stores a record of the caller's (or of `user`) and returns its id.
  std::int64_t insert_record(std::int64_t role, int direction, std::string_view message,
                             std::string_view created_at, std::int64_t user = 0) const {
    // The INSERT and the SELECT go in one call because LAST_INSERT_ID() belongs to the connection
    // that inserted. stoll reads the leading digits and ignores the line end after them. The
    // message is placed between single quotes as it is, so it must not hold one. A `user` of 0
    // stands for the caller.
    return std::stoll(database().admin(fmt::format(
        "INSERT INTO chat_records (created_at, user_id, character_id, direction, message) "
        "VALUES ('{}', {}, {}, {}, '{}'); SELECT LAST_INSERT_ID()",
        created_at, user == 0 ? user_id_ : user, role, direction, message)));
  }

  // The expected JSON of a record made by insert_record(). It always carries the caller's user id,
  // so it does not fit a record stored for another user.
  boost::json::object record(std::int64_t id, std::int64_t role, int direction,
                             std::string_view message, std::string_view created_at) const {
    return record_json(id, user_id_, role, direction, message, created_at);
  }

  static std::int64_t insert_role(std::string_view name) {
    // The values written here are the ones role_json() expects, so the two must change together.
    // The doubled braces are fmt's escape: the column emojis receives "{}". The table name needs
    // its backticks because CHARACTER is a reserved word in MySQL.
    return std::stoll(database().admin(fmt::format(
        "INSERT INTO `character` (voice_id, avatar_id, background_ids, name, wakeup_words, "
        "world_scenario, description, emojis, dialogues) VALUES (7, 'av', 'bg1,bg2', '{}', "
        "'hey', 'world', 'desc', '{{}}', 'dialogue'); SELECT LAST_INSERT_ID()",
        name)));
  }

  // The response form of a row from insert_role(): the column id appears as role_id and name as
  // role_name, the other keys are named like their columns.
  static boost::json::object role_json(std::int64_t id, std::string_view name) {
    return {{"role_id", id},
            {"voice_id", 7},
            {"role_name", name},
            {"wakeup_words", "hey"},
            {"world_scenario", "world"},
            {"description", "desc"},
            {"emojis", "{}"},
            {"dialogues", "dialogue"},
            {"avatar_id", "av"},
            {"background_ids", "bg1,bg2"}};
  }

 private:
  // Set in SetUp(). Real callers start at 5000, which leaves 0 free as the "no other user given"
  // value of insert_record().
  std::int32_t user_id_ = 0;
  std::string token_;
};

// No role with the id 424242 is inserted here, so the test also expects an upload to be accepted
// without one.
TEST_F(ChatRecordTest, UploadStoresTheRecordAsSentAtTheCurrentSecond) {
  // Direction 0 needs its own round: it is a valid value, yet a missing direction must be refused,
  // so the server may not take 0 for "not sent".
  for (int direction : {0, 1}) {
    SCOPED_TRACE(direction);
    const std::string message = fmt::format("第{}条 <msg>", direction);
    // Times are compared as text. With a fixed width and the year first, text order is time order.
    // Both bounds may equal the stored second, since all three moments can fall into the same one.
    const std::string before = vantro::testing::local_now_text();
    const vantro::testing::HttpResponse response = upload(
        fmt::format(R"({{"role_id":424242,"direction":{},"message":"{}"}})", direction, message));
    const std::string after = vantro::testing::local_now_text();
    // The whole body is compared as text, so the order of its keys and the null data are fixed as
    // well.
    EXPECT_EQ(response.body, R"({"status":200,"message":"","data":null})");

    const std::string row = database().admin(fmt::format(
        "SELECT user_id, character_id, direction, message, created_at FROM chat_records "
        "WHERE user_id = {} AND direction = {}",
        user_id(), direction));
    // The admin output parts columns with tabs. Everything up to the last tab is known in advance;
    // the time follows it and takes 19 characters, as in "2024-05-01 13:07:09".
    const std::string prefix = fmt::format("{}\t424242\t{}\t{}\t", user_id(), direction, message);
    // This has to be an ASSERT: the substr below cuts at prefix.size() and would throw on a
    // shorter row.
    ASSERT_THAT(row, StartsWith(prefix));
    const std::string created_at = row.substr(prefix.size(), 19);
    EXPECT_GE(created_at, before);
    EXPECT_LE(created_at, after);
  }
}

TEST_F(ChatRecordTest, AnUploadedRecordReadsBackWithItsStoredSecond) {
  const std::string before = vantro::testing::local_now_text();
  vantro::testing::success_data(upload(R"({"role_id":71,"direction":1,"message":"😀 emoji"})"));
  const std::string after = vantro::testing::local_now_text();
  // The caller is new and has uploaded once, so the user id alone finds the one row.
  const std::string stored = database().admin(
      fmt::format("SELECT id, created_at FROM chat_records WHERE user_id = {}", user_id()));
  const std::size_t tab = stored.find('\t');
  ASSERT_NE(tab, std::string::npos) << stored;
  const std::int64_t id = std::stoll(stored.substr(0, tab));
  const std::string created_at = stored.substr(tab + 1, 19);

  // The stored second lies within [before, after], both bounds included.
  auto query_text = [](std::string time) {
    // Index 10 is the blank between date and time: "2024-05-01 13:07:08" becomes
    // "2024-05-01+13:07:08", which can stand in a query.
    time[10] = '+';
    return time;
  };
  // The server refuses a stop time that is not later than the start time. When the upload began
  // and ended within one second the two texts are equal, and a stop time in the far future takes
  // the place of `after`.
  const boost::json::value data = vantro::testing::success_data(get(
      fmt::format("/api/chat_records/?role_id=71&start_time={}&stop_time={}", query_text(before),
                  query_text(after > before ? after : "9999-12-31 23:59:59"))));
  EXPECT_EQ(
      data,
      (boost::json::value{{"list", boost::json::array{record(id, 71, 1, "😀 emoji", created_at)}}}));
}

TEST_F(ChatRecordTest, UploadRejectsBrokenRulesWith400AndStoresNothing) {
  struct Case {
    std::string body;
    std::string message;
  };
  // Several distinctions are fixed here. An empty body is "EOF", a cut-off one "unexpected EOF".
  // For role_id, 0 counts as missing ("required") while -3 breaks "gt". For direction, null counts
  // as missing and -1 breaks "oneof". Several broken rules come in one message, one per line, in
  // the order RoleId, Direction, Message.
  const std::vector<Case> cases = {
      {"", "EOF"},
      {R"({"role_id":1,"direction":2,"message":"m"})", rule("UploadRequest", "Direction", "oneof")},
      {R"({"role_id":1,"direction":-1,"message":"m"})",
       rule("UploadRequest", "Direction", "oneof")},
      {R"({"role_id":1,"direction":null,"message":"m"})",
       rule("UploadRequest", "Direction", "required")},
      {R"({"role_id":1,"message":"m"})", rule("UploadRequest", "Direction", "required")},
      {R"({"role_id":1,"direction":0,"message":""})", rule("UploadRequest", "Message", "required")},
      {R"({"direction":0,"message":"m"})", rule("UploadRequest", "RoleId", "required")},
      {R"({"role_id":0,"direction":0,"message":"m"})", rule("UploadRequest", "RoleId", "required")},
      {R"({"role_id":-3,"direction":0,"message":"m"})", rule("UploadRequest", "RoleId", "gt")},
      {"{}", rule("UploadRequest", "RoleId", "required") + "\n" +
                 rule("UploadRequest", "Direction", "required") + "\n" +
                 rule("UploadRequest", "Message", "required")},
      {R"({"role_id":1,"direction":0,"message":"m)", "unexpected EOF"},
  };
  // Taken before the first request, so that log lines written earlier do not count in the check at
  // the end.
  const std::size_t mark = world().log_mark();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    vantro::testing::expect_failure(upload(c.body), 400, "invalid json data:" + c.message);
  }
  // A fraction fails while the JSON is read into the request, before the rules. The wording after
  // the prefix is left open, so this case stands outside the table.
  const vantro::testing::Envelope fraction =
      vantro::testing::envelope_of(upload(R"({"role_id":1,"direction":0.5,"message":"m"})"));
  EXPECT_EQ(fraction.status, 400);
  EXPECT_THAT(fraction.message, StartsWith("invalid json data:"));
  // One count after the loop covers the cases together, as they share one caller: a single stored
  // row would make it "1\n".
  EXPECT_EQ(database().admin(
                fmt::format("SELECT COUNT(*) FROM chat_records WHERE user_id = {}", user_id())),
            "0\n");
  // A request refused with 400 is the caller's mistake and must not show up as a server error in
  // the log.
  EXPECT_THAT(vantro::testing::server_messages(world().log_since(mark), "error"), IsEmpty());
}

TEST_F(ChatRecordTest, UploadAnswers500WhenTheInsertFails) {
  const std::size_t mark = world().log_mark();
  {
    // Inserts into the table are refused while this guard lives. The inner block ends it before
    // the log is examined, and later tests can insert again.
    const auto refused = vantro::testing::refuse(database(), "INSERT", "chat_records");
    vantro::testing::expect_failure(upload(R"({"role_id":5,"direction":1,"message":"hi you"})"),
                                    500, "聊天记录保存失败");
  }
  // The doubled braces print as single ones, so the expected request is "{5 1 hi you}": role,
  // direction and message parted by blanks, the message without quotes. The client sees only the
  // short sentence, the log also the cause.
  EXPECT_THAT(vantro::testing::server_messages(world().log_since(mark), "error"),
              ElementsAre(fmt::format("保存聊天记录失败，info:{{5 1 hi you}},err:{}",
                                      vantro::testing::kRefusal)));
}

// Role 31 gets a record from 2001 to show that no time window applies. Role 32 has a record too,
// but of another user, so the caller must still be told false.
TEST_F(ChatRecordTest, ExistsLooksAtAllTimeForTheCallerAndTheRole) {
  auto exists = [&](int role) {
    return vantro::testing::success_data(
        get(fmt::format("/api/chat_records/exists?role_id={}", role)));
  };
  const boost::json::value no{{"exists", false}};
  const boost::json::value yes{{"exists", true}};
  EXPECT_EQ(exists(31), no);
  insert_record(31, 1, "long ago", "2001-01-01 00:00:00");
  insert_record(32, 1, "another user", "2024-01-01 00:00:00", user_id() + 100000);
  EXPECT_EQ(exists(31), yes);
  EXPECT_EQ(exists(32), no);
  // Record ids past 32 bits count as well.
  database().admin(fmt::format(
      "INSERT INTO chat_records (id, created_at, user_id, character_id, direction, message) "
      "VALUES (5000000000, '2024-01-01 00:00:00', {}, 33, 0, 'big id')",
      user_id()));
  EXPECT_EQ(exists(33), yes);
  // 5000000000 is above 4294967295, the largest unsigned 32-bit number, so an id cut to 32 bits
  // would come back changed. The stop time is one second later because equal bounds are refused.
  EXPECT_EQ(vantro::testing::success_data(get("/api/chat_records/?role_id=33&start_time=2024-01-01+"
                                              "00:00:00&stop_time=2024-01-01+00:00:01")),
            (boost::json::value{{"list", boost::json::array{record(5000000000, 33, 0, "big id",
                                                                   "2024-01-01 00:00:00")}}}));
}

TEST_F(ChatRecordTest, ExistsRejectsAMissingRoleWith400) {
  const std::string min_rule = rule("ExistsRequest", "RoleId", "min");
  // A missing parameter, an empty one, zero and a negative number all end in the same "min" rule,
  // unlike the upload, where 0 and -3 give different tags.
  for (std::string_view query : {"", "?role_id=0", "?role_id=-1", "?role_id=", "?other=3"}) {
    SCOPED_TRACE(query);
    vantro::testing::expect_failure(get("/api/chat_records/exists" + std::string(query)), 400,
                                    "invalid json data, err:" + min_rule);
  }
  // These fail earlier, when the text is turned into a number: letters, a value that fits 64 bits
  // but not 32, and a broken percent escape. Only the prefix is fixed, plus the demand that some
  // explanation follows it.
  for (std::string_view query : {"?role_id=abc", "?role_id=99999999999", "?role_id=%zz"}) {
    SCOPED_TRACE(query);
    const vantro::testing::Envelope envelope =
        vantro::testing::envelope_of(get("/api/chat_records/exists" + std::string(query)));
    EXPECT_EQ(envelope.status, 400);
    EXPECT_THAT(envelope.message, StartsWith("invalid json data, err:"));
    EXPECT_GT(envelope.message.size(), std::string_view("invalid json data, err:").size());
  }
}

TEST_F(ChatRecordTest, ExistsAnswers500WhenTheQueryFails) {
  const std::size_t mark = world().log_mark();
  {
    const auto hidden = vantro::testing::hide_table(database(), "chat_records");
    vantro::testing::expect_failure(get("/api/chat_records/exists?role_id=8"), 500,
                                    "数据库查询是否存在聊天记录时失败");
  }
  // The log names the user, the role and the database's own error text, none of which the client
  // receives.
  EXPECT_THAT(vantro::testing::server_messages(world().log_since(mark), "error"),
              ElementsAre(fmt::format(
                  "数据库查询是否存在聊天记录时失败，userId:{},roleId:8,err:{}", user_id(),
                  vantro::testing::missing_table_error(database(), "chat_records"))));
}

TEST_F(ChatRecordTest, HistoryIncludesBothBoundsToTheSecond) {
  // The window asked for below runs from 13:07:09 to 13:07:11. This row and "just after" lie one
  // second outside it, one on each side, while the rows of the other role and the other user lie
  // inside and must be left out for their owner or role.
  insert_record(41, 1, "just before", "2024-05-01 13:07:08");
  const std::int64_t at_start = insert_record(41, 0, "at start", "2024-05-01 13:07:09");
  const std::int64_t inside = insert_record(41, 1, "inside", "2024-05-01 13:07:10");
  insert_record(42, 1, "other role", "2024-05-01 13:07:10");
  insert_record(41, 1, "other user", "2024-05-01 13:07:10", user_id() + 100000);
  const std::int64_t at_stop = insert_record(41, 0, "at stop", "2024-05-01 13:07:11");
  insert_record(41, 1, "just after", "2024-05-01 13:07:12");

  // The rows were inserted in time order, so this order is that of the times and of the ids alike.
  const boost::json::value expected{
      {"list", boost::json::array{record(at_start, 41, 0, "at start", "2024-05-01 13:07:09"),
                                  record(inside, 41, 1, "inside", "2024-05-01 13:07:10"),
                                  record(at_stop, 41, 0, "at stop", "2024-05-01 13:07:11")}}};
  // A blank in the query may come as "+" or as "%20".
  EXPECT_EQ(vantro::testing::success_data(get("/api/chat_records/?role_id=41&start_time=2024-05-01+"
                                              "13:07:09&stop_time=2024-05-01%2013:07:11")),
            expected);
  // A window after the last row: the answer is an empty array, not null and not an error.
  EXPECT_EQ(vantro::testing::success_data(
                get("/api/chat_records/?role_id=41&start_time=2024-05-01+13:07:13&stop_time="
                    "2024-05-01+13:07:14")),
            (boost::json::value{{"list", boost::json::array{}}}));
}

TEST_F(ChatRecordTest, HistoriesRejectBadArgumentsWith400) {
  struct Case {
    std::string query;
    std::vector<std::string> lines;  // for the history of one role; the rest for both
  };
  const std::string start = "start_time=2024-05-01+13:07:09";
  // Although both bounds belong to the window, the stop time must be strictly later than the start
  // time, so equal times are refused. An empty stop_time counts as missing.
  const std::vector<Case> cases = {
      {start + "&stop_time=2024-05-01+13:07:09", {"StopTime:gtfield"}},
      {start + "&stop_time=2024-05-01+13:07:08", {"StopTime:gtfield"}},
      {"stop_time=2024-05-01+13:07:09", {"StartTime:required"}},
      {start, {"StopTime:required"}},
      {"", {"StartTime:required", "StopTime:required"}},
      {start + "&stop_time=", {"StopTime:required"}},
  };
  const std::size_t mark = world().log_mark();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    std::string history_all;
    for (const std::string& line : c.lines) {
      // Splits an entry into field and tag: "StopTime:gtfield" gives "StopTime" and "gtfield". The
      // record name is added per route, because the two histories report the same rule under
      // different request names.
      const std::size_t colon = line.find(':');
      if (!history_all.empty()) history_all += "\n";
      history_all += rule("HistoryAllRequest", line.substr(0, colon), line.substr(colon + 1));
    }
    vantro::testing::expect_failure(get("/api/chat_records/all?" + c.query), 400,
                                    "invalid query args, err:" + history_all);
    std::string history;
    for (const std::string& line : c.lines) {
      const std::size_t colon = line.find(':');
      history += "\n" + rule("HistoryRequest", line.substr(0, colon), line.substr(colon + 1));
    }
    // The loop puts a line end before each rule, and substr(1) drops the first one. That needs at
    // least one rule per case, which the table above keeps.
    vantro::testing::expect_failure(get("/api/chat_records/?role_id=4&" + c.query), 400,
                                    "invalid query args, err:" + history.substr(1));
  }
  vantro::testing::expect_failure(
      get("/api/chat_records/?" + start + "&stop_time=2024-05-01+13:07:10"), 400,
      "invalid query args, err:" + rule("HistoryRequest", "RoleId", "required"));
  vantro::testing::expect_failure(
      get("/api/chat_records/?role_id=-2&" + start + "&stop_time=2024-05-01+13:07:10"), 400,
      "invalid query args, err:" + rule("HistoryRequest", "RoleId", "gt"));
  // Texts of the time parser: only the prefix is fixed.
  for (std::string_view time : {"2024-05-01", "2024-05-01T13:07:10", "2024-05-01+13:07"}) {
    SCOPED_TRACE(time);
    for (std::string_view path : {"/api/chat_records/?role_id=4&", "/api/chat_records/all?"}) {
      const vantro::testing::Envelope envelope = vantro::testing::envelope_of(
          get(std::string(path) + start + "&stop_time=" + std::string(time)));
      EXPECT_EQ(envelope.status, 400);
      EXPECT_THAT(envelope.message, StartsWith("invalid query args, err:"));
      // A message starting with "Key" would come from a broken rule. Its absence shows that the
      // time could not be read at all.
      EXPECT_THAT(envelope.message, ::testing::Not(StartsWith("invalid query args, err:Key")));
    }
  }
  EXPECT_THAT(vantro::testing::server_messages(world().log_since(mark), "error"), IsEmpty());
}

TEST_F(ChatRecordTest, HistoryAnswers500WhenTheRecordsCannotBeRead) {
  const std::size_t mark = world().log_mark();
  {
    const auto hidden = vantro::testing::hide_table(database(), "chat_records");
    vantro::testing::expect_failure(
        get("/api/chat_records/?role_id=6&start_time=2024-05-01+13:07:09&stop_time=2024-05-02+"
            "00:00:00"),
        500, "聊天记录查询失败");
    vantro::testing::expect_failure(
        get("/api/chat_records/all?start_time=2024-05-01+13:07:09&stop_time=2024-05-02+00:00:00"),
        500, "聊天记录查询失败");
  }
  const std::string missing = vantro::testing::missing_table_error(database(), "chat_records");
  // The entries stand in the order of the two requests. The history of one role logs its role id
  // before the bounds; the history of all roles has only the bounds.
  EXPECT_THAT(
      vantro::testing::server_messages(world().log_since(mark), "error"),
      ElementsAre(
          "聊天记录查询失败，request:{6 2024-05-01 13:07:09 2024-05-02 00:00:00},err:" + missing,
          "聊天记录查询失败，request:{2024-05-01 13:07:09 2024-05-02 00:00:00},err:" + missing));
}

TEST_F(ChatRecordTest, HistoryOfAllRolesGroupsByFirstOccurrence) {
  // Inserted in this order, `lower` gets the smaller id. The first record below belongs to
  // `higher`, so an answer sorted by role id would put the groups the other way round and fail.
  const std::int64_t lower = insert_role("lower id");
  const std::int64_t higher = insert_role("higher id");
  // Inserting a role and deleting it again gives an id that surely has no role row. Its records
  // must still be listed, with a null role_info.
  const std::int64_t removed = insert_role("removed");
  database().admin(fmt::format("DELETE FROM `character` WHERE id = {}", removed));

  // "one" and "four" share a role with two other records between them, so grouping only
  // neighbouring records would split them. "later" is one second past the stop time, and the
  // stranger's record lies inside the window.
  const std::int64_t r1 = insert_record(higher, 1, "one", "2024-06-01 08:00:00");
  const std::int64_t r2 = insert_record(lower, 0, "two", "2024-06-01 08:00:01");
  const std::int64_t r3 = insert_record(removed, 1, "three", "2024-06-01 08:00:02");
  const std::int64_t r4 = insert_record(higher, 0, "four", "2024-06-01 08:00:03");
  insert_record(lower, 1, "later", "2024-06-01 08:00:04");
  insert_record(lower, 1, "another user", "2024-06-01 08:00:01", user_id() + 100000);

  const boost::json::value expected{
      {"role_list",
       boost::json::array{
           {{"role_info", role_json(higher, "higher id")},
            {"list", boost::json::array{record(r1, higher, 1, "one", "2024-06-01 08:00:00"),
                                        record(r4, higher, 0, "four", "2024-06-01 08:00:03")}}},
           {{"role_info", role_json(lower, "lower id")},
            {"list", boost::json::array{record(r2, lower, 0, "two", "2024-06-01 08:00:01")}}},
           {{"role_info", nullptr},
            {"list",
             boost::json::array{record(r3, removed, 1, "three", "2024-06-01 08:00:02")}}}}}};
  EXPECT_EQ(vantro::testing::success_data(get("/api/chat_records/all?start_time=2024-06-01+"
                                              "08:00:00&stop_time=2024-06-01+08:00:03")),
            expected);
}

TEST_F(ChatRecordTest, HistoryOfAllRolesWithoutRecordsIsEmptyWithoutARoleQuery) {
  // One second before the window: the caller has a record, but none that counts.
  insert_record(51, 1, "outside", "2024-06-01 08:00:00");
  const std::size_t mark = world().log_mark();
  EXPECT_EQ(vantro::testing::success_data(get("/api/chat_records/all?start_time=2024-06-01+"
                                              "08:00:01&stop_time=2024-06-01+09:00:00")),
            (boost::json::value{{"role_list", boost::json::array{}}}));
  // With no records there are no roles to look up. The absence of the query is read from the log,
  // so this check has force only while the server logs its SQL.
  EXPECT_EQ(world().log_since(mark).find("FROM `character`"), std::string::npos);
}

TEST_F(ChatRecordTest, HistoryOfAllRolesAnswers500WhenTheRolesCannotBeRead) {
  // Role 61 comes twice and before 60. The ids logged below are therefore [61 60]: each once, in
  // order of first occurrence and not sorted.
  insert_record(61, 1, "a", "2024-06-01 08:00:00");
  insert_record(60, 1, "b", "2024-06-01 08:00:01");
  insert_record(61, 1, "c", "2024-06-01 08:00:02");
  const std::size_t mark = world().log_mark();
  {
    const auto hidden = vantro::testing::hide_table(database(), "character");
    vantro::testing::expect_failure(get("/api/chat_records/all?start_time=2024-06-01+08:00:00&"
                                        "stop_time=2024-06-01+09:00:00"),
                                    500, "查询角色基础信息失败");
  }
  EXPECT_THAT(vantro::testing::server_messages(world().log_since(mark), "error"),
              ElementsAre("查询角色基础信息失败,role_ids:[61 60],err:" +
                          vantro::testing::missing_table_error(database(), "character")));
}

}  // namespace
