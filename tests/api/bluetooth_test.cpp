// Bluetooth devices: binding, listing and unbinding through the real server and a real
// database.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <future>
#include <string>
#include <vector>

#include "api/api_fixture.hpp"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using namespace std::string_literals;
namespace t = vantro::testing;

// A device as replies show it.
boost::json::object device_json(std::uint64_t id, std::string_view device_id, std::string_view name,
                                std::string_view type, std::int32_t user) {
  // Builds the expected object for comparisons with parsed replies. Boost.JSON compares objects
  // without regard to key order, and signed with unsigned integers by value.
  return {{"ID", id},
          {"DeviceId", device_id},
          {"DeviceName", name},
          {"DeviceType", type},
          {"UserId", user}};
}

// Runs all its tests against the suite's one server and database, so rows left by one test are
// still there for the next.
class BluetoothTest : public t::ApiTest {
 protected:
  // A caller of its own for each test; device ids carry the caller's id, so that tests never
  // meet each other's devices.
  void SetUp() override {
    ApiTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this check the
    // set-up would carry on with no world.
    if (HasFatalFailure()) return;
    // Static, so the count goes on across tests: the first caller is 9000, the next 9001. A fresh
    // id is what lets a test expect an empty list at its start.
    static std::atomic<std::int32_t> next_user{9000};
    user_id_ = next_user++;
    token_ = t::token_for(user_id_);
  }

  // Each call makes its own HTTP client, so binds from several threads do not share a connection.
  t::HttpResponse bind(const std::string& body, const std::string& token) {
    return client().post("/api/bluetooths/", body, t::authorization(token));
  }
  t::HttpResponse bind(const std::string& body) { return bind(body, token_); }
  t::HttpResponse list(const std::string& token) {
    return client().get("/api/bluetooths/", t::authorization(token));
  }
  t::HttpResponse list() { return list(token_); }
  t::HttpResponse unbind(const std::string& body) {
    return client().del("/api/bluetooths/", body, t::authorization(token_));
  }
  // For caller 9000, "band" becomes "band-9000".
  std::string device(std::string_view name) const { return fmt::format("{}-{}", name, user_id_); }
  std::string bind_body(std::string_view device_id, std::string_view name,
                        std::string_view type) const {
    return boost::json::serialize(
        boost::json::object{{"DeviceId", device_id}, {"DeviceName", name}, {"DeviceType", type}});
  }

  std::int32_t user_id() const { return user_id_; }

 private:
  std::int32_t user_id_ = 0;
  std::string token_;
};

TEST_F(BluetoothTest, BindingTwiceKeepsTheFirstNameAndOneRow) {
  EXPECT_EQ(t::success_data(list()), boost::json::array());
  const std::string id = device("band");
  const boost::json::value first = t::success_data(bind(bind_body(id, "first", "band")));
  ASSERT_TRUE(first.is_object());
  const auto row = first.at("ID").to_number<std::uint64_t>();
  EXPECT_EQ(first, device_json(row, id, "first", "band", user_id()));
  // The comparison above ignores key order, so the serialised text is checked as well to fix the
  // order in which the reply lists its fields.
  EXPECT_EQ(boost::json::serialize(first),
            fmt::format(R"({{"ID":{},"DeviceId":"{}","DeviceName":"first","DeviceType":"band",)"
                        R"("UserId":{}}})",
                        row, id, user_id()));
  // The second bind differs in name and type yet must return the first answer whole, including its
  // ID: binding again neither updates the row nor fails.
  EXPECT_EQ(t::success_data(bind(bind_body(id, "second", "watch"))), first);
  EXPECT_EQ(t::success_data(list()), boost::json::array{first});
}

TEST_F(BluetoothTest, KeysMatchTheFieldNamesExactlyOrWithoutLetterCase) {
  const std::string id = device("lower");
  // Covers lower case, upper case and an unknown key, "extra", which is ignored rather than
  // refused.
  const boost::json::value data = t::success_data(
      bind(fmt::format(R"({{"deviceid":"{}","DEVICENAME":"n","devicetype":"t","extra":1}})", id)));
  ASSERT_TRUE(data.is_object());
  EXPECT_EQ(data, device_json(data.at("ID").to_number<std::uint64_t>(), id, "n", "t", user_id()));
  // Each key finds its field this way, so of two keys for one field the last one wins.
  const std::string last = device("last");
  // The exact spelling comes last for the id and first for the name. The later key wins both
  // times, giving the "last" device and "y", so an exact match has no priority.
  const boost::json::value both = t::success_data(bind(fmt::format(
      R"({{"deviceid":"first","DeviceId":"{}","DeviceName":"x","devicename":"y"}})", last)));
  ASSERT_TRUE(both.is_object());
  EXPECT_EQ(t::text_of(both, "DeviceId"), last);
  EXPECT_EQ(t::text_of(both, "DeviceName"), "y");
}

TEST_F(BluetoothTest, BadBodiesAnswer400AndBindNothing) {
  const std::size_t mark = world().log_mark();
  for (const std::string& body : {""s, "   "s}) {
    t::expect_failure(bind(body), 400, "invalid json data,err:EOF");
    t::expect_failure(unbind(body), 400, "invalid json data,err:EOF");
  }
  // A body cut off in the middle is told apart from an empty one: "unexpected EOF" against "EOF".
  t::expect_failure(bind(R"({"DeviceId":)"), 400, "invalid json data,err:unexpected EOF");
  for (const std::string& body : {R"({"DeviceId":5})"s, R"({"DeviceName":["a"]})"s, "[1]"s}) {
    SCOPED_TRACE(body);
    const t::Envelope e = t::envelope_of(bind(body));
    EXPECT_EQ(e.status, 400);
    EXPECT_THAT(e.message, StartsWith("invalid json data,err:"));
    // Only the prefix is fixed for these errors, but some detail has to follow it.
    EXPECT_GT(e.message.size(), std::string("invalid json data,err:").size());
  }
  EXPECT_EQ(t::success_data(list()), boost::json::array());
  // A caller's bad input must not show up as a server error in the log.
  EXPECT_THAT(t::server_messages(world().log_since(mark), "error"), IsEmpty());
}

TEST_F(BluetoothTest, ADeviceBoundToAnotherUserCannotBeBoundNorUnbound) {
  const std::string id = device("taken");
  const boost::json::value mine = t::success_data(bind(bind_body(id, "mine", "t")));
  // The offset keeps the second user's id far from those the counter hands out.
  const std::string other = t::token_for(user_id() + 100000);
  // Taken after the first bind, so the log check below sees the refused bind alone; ElementsAre
  // allows no further error line.
  const std::size_t mark = world().log_mark();
  t::expect_failure(bind(bind_body(id, "theirs", "t"), other), 500, "添加蓝牙失败");
  EXPECT_THAT(t::server_messages(world().log_since(mark), "error"),
              ElementsAre(fmt::format("dao.Bluetooth_Insert failed, err:Error 1062 (23000): "
                                      "Duplicate entry '{}' for key 'uni_bluetooths_device_id'",
                                      id)));
  EXPECT_EQ(t::success_data(list(other)), boost::json::array());
  // Their unbind of my device changes nothing.
  EXPECT_TRUE(t::success_data(
                  client().del("/api/bluetooths/", bind_body(id, "", ""), t::authorization(other)))
                  .is_null());
  // The other user's unbind was answered as a success, so only this list shows that the row is
  // still there.
  EXPECT_EQ(t::success_data(list()), boost::json::array{mine});
}

TEST_F(BluetoothTest, AnEmptyBodyBindsAnEmptyDeviceIdOnce) {
  // The empty id cannot carry the caller's id as device() names do, so a row left by another test
  // would get in the way.
  database().admin("DELETE FROM bluetooths WHERE device_id = ''");
  // Fields missing from the body are stored as empty strings, while the user comes from the token.
  const boost::json::value data = t::success_data(bind("{}"));
  ASSERT_TRUE(data.is_object());
  EXPECT_EQ(data, device_json(data.at("ID").to_number<std::uint64_t>(), "", "", "", user_id()));
  // An empty id is as unique as any other, so a second user cannot bind it while the first holds
  // it.
  t::expect_failure(bind("{}", t::token_for(user_id() + 100000)), 500, "添加蓝牙失败");
  EXPECT_TRUE(t::success_data(unbind("{}")).is_null());
  EXPECT_EQ(database().admin("SELECT COUNT(*) FROM bluetooths WHERE device_id = ''"), "0\n");
}

TEST_F(BluetoothTest, UnbindingUsesOnlyTheDeviceIdAndLeavesOtherDevices) {
  const std::string kept = device("kept");
  const std::string dropped = device("dropped");
  const boost::json::value kept_row = t::success_data(bind(bind_body(kept, "k", "t")));
  t::success_data(bind(bind_body(dropped, "d", "t")));
  // The name and type differ from the stored ones and the row still goes, because the device id
  // alone selects it.
  EXPECT_TRUE(t::success_data(unbind(bind_body(dropped, "other name", "other type"))).is_null());
  // Unbinding a device that was never bound is a success, not an error.
  EXPECT_TRUE(t::success_data(unbind(bind_body(device("never"), "", ""))).is_null());
  EXPECT_EQ(t::success_data(list()), boost::json::array{kept_row});
}

TEST_F(BluetoothTest, OverlappingBindsOfOneNewDeviceBothAnswerTheStoredRow) {
  // Whether the binds really overlap is up to timing, so ten rounds, each with a new id, give a
  // race more chances to show.
  for (int round = 0; round < 10; ++round) {
    const std::string id = device("race" + std::to_string(round));
    std::vector<std::future<t::HttpResponse>> binds;
    for (int i = 0; i < 4; ++i) {
      // i is captured by value because the loop changes it while the thread may still be reading
      // it. The id is safe by reference, as every future is collected before the round ends.
      binds.push_back(std::async(std::launch::async, [&, i] {
        return bind(bind_body(id, "n" + std::to_string(i), "t"));
      }));
    }
    std::vector<boost::json::value> answers;
    for (auto& b : binds) answers.push_back(t::success_data(b.get()));
    // The four binds send different names, n0 to n3, so equal answers mean that all of them were
    // given the one stored row.
    for (const auto& answer : answers) EXPECT_EQ(answer, answers.front());
  }
  // Forty binds leave ten rows, one for each round.
  EXPECT_EQ(t::success_data(list()).as_array().size(), 10u);
}

TEST_F(BluetoothTest, DatabaseFailuresAnswer500) {
  const std::string id = device("fail");
  const boost::json::value row = t::success_data(bind(bind_body(id, "n", "t")));
  const std::size_t mark = world().log_mark();
  {
    // The trigger is dropped when the block closes, so the failures do not mix. A new id is used
    // because the stored one might be answered without an insert.
    const auto refused = t::refuse(database(), "INSERT", "bluetooths");
    t::expect_failure(bind(bind_body(device("new"), "n", "t")), 500, "添加蓝牙失败");
  }
  {
    // The trigger fires for each row deleted, so the unbind has to name a device that exists; with
    // no matching row nothing would be refused.
    const auto refused = t::refuse(database(), "DELETE", "bluetooths");
    t::expect_failure(unbind(bind_body(id, "", "")), 500, "删除蓝牙失败");
  }
  {
    // With the table renamed away, even the listing fails, which the triggers cannot bring about.
    const auto hidden = t::hide_table(database(), "bluetooths");
    t::expect_failure(list(), 500, "蓝牙查询异常");
    t::expect_failure(bind(bind_body(id, "n", "t")), 500, "添加蓝牙失败");
    t::expect_failure(unbind(bind_body(id, "", "")), 500, "删除蓝牙失败");
  }
  const std::string missing = t::missing_table_error(database(), "bluetooths");
  // One line for each of the five failures, in the order of the requests: two from the triggers,
  // then three from the missing table.
  EXPECT_THAT(t::server_messages(world().log_since(mark), "error"),
              ElementsAre("dao.Bluetooth_Insert failed, err:" + std::string(t::kRefusal),
                          "dao.Bluetooth_Delete failed, err:" + std::string(t::kRefusal),
                          "dao.GetAllBluetooth failed, err:" + missing,
                          "dao.Bluetooth_Insert failed, err:" + missing,
                          "dao.Bluetooth_Delete failed, err:" + missing));
  // The row has outlived the refused delete and the renaming, and the table is back in place.
  EXPECT_EQ(t::success_data(list()), boost::json::array{row});
}

// Without a caller (token gate off, no default user): Create and Delete bind first.
class BluetoothNoIdentityTest : public BluetoothTest {
 public:
  // Hides the base version, so this suite starts a server of its own with the token check off. The
  // inherited TearDownTestSuite still ends it.
  static void SetUpTestSuite() {
    t::ServerSettings settings;
    settings.jwt = false;
    start_world(std::move(settings));
  }
};

TEST_F(BluetoothNoIdentityTest, ValidBodiesAnswer500AndBadBodies400) {
  t::HttpClient http = client();
  // An empty body gets 400 even without a caller, which shows that the body is read before the
  // identity is looked up; the valid bodies below get as far as the identity error.
  t::expect_failure(http.post("/api/bluetooths/", ""), 400, "invalid json data,err:EOF");
  t::expect_failure(http.del("/api/bluetooths/", ""), 400, "invalid json data,err:EOF");
  t::expect_failure(http.post("/api/bluetooths/", R"({"DeviceId":"d"})"), 500, "登录信息已失效");
  t::expect_failure(http.del("/api/bluetooths/", R"({"DeviceId":"d"})"), 500, "登录信息已失效");
  t::expect_failure(http.get("/api/bluetooths/"), 500, "登录信息已失效");
  // Counts the whole table, which works because this suite has its own database and none of its
  // requests may store a row.
  EXPECT_EQ(database().admin("SELECT COUNT(*) FROM bluetooths"), "0\n");
}

}  // namespace
