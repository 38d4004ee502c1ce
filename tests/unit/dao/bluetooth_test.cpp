/*
 * Checks binding, unbinding and listing of devices against a real table. AddBluetooth fills the
 * record it is given from the stored row, so the tests read its result both from that record and
 * from the table through admin. A device id belongs to one user at a time: the owner may bind it
 * again without effect, while another user gets the server's duplicate entry error. One test runs
 * the same bind from several threads to show that this also holds when they overlap.
 */
#include "dao/bluetooth.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <future>
#include <string>
#include <vector>

#include "unit/dao/one_table_test.hpp"

namespace {

namespace dao = vantro::dao;

class BluetoothDaoTest : public vantro::testing::OneTableTest {
 protected:
  BluetoothDaoTest() : OneTableTest("bluetooths") {}
};

// The type is the same for every device made here, so a test that needs another one sets it
// afterwards.
dao::Bluetooth device(std::string id, std::string name, std::int32_t owner) {
  return dao::Bluetooth{.DeviceId = std::move(id),
                        .DeviceName = std::move(name),
                        .DeviceType = "band",
                        .UserId = owner};
}

TEST_F(BluetoothDaoTest, BindingAgainAnswersTheStoredRowUnchanged) {
  dao::Bluetooth first = device("d1", "first", 7);
  ASSERT_TRUE(dao::AddBluetooth(first));
  EXPECT_EQ(first.ID, 1u);
  dao::Bluetooth second = device("d1", "second", 7);
  // Both the name and the type differ from the stored row, so the checks below can tell the stored
  // values from the ones just passed in.
  second.DeviceType = "watch";
  ASSERT_TRUE(dao::AddBluetooth(second));
  EXPECT_EQ(second.ID, first.ID);
  EXPECT_EQ(second.DeviceName, "first");
  EXPECT_EQ(second.DeviceType, "band");
  EXPECT_EQ(admin("SELECT id, device_id, device_name, device_type, user_id FROM bluetooths"),
            "1\td1\tfirst\tband\t7\n");
}

TEST_F(BluetoothDaoTest, ADeviceOfAnotherUserFailsWithTheDuplicateEntry) {
  dao::Bluetooth mine = device("d1", "mine", 7);
  ASSERT_TRUE(dao::AddBluetooth(mine));
  dao::Bluetooth theirs = device("d1", "theirs", 8);
  auto added = dao::AddBluetooth(theirs);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().code, dao::kErDupEntry);
  EXPECT_EQ(added.error().message, "Duplicate entry 'd1' for key 'uni_bluetooths_device_id'");
  EXPECT_EQ(admin("SELECT COUNT(*) FROM bluetooths"), "1\n");
}

TEST_F(BluetoothDaoTest, OverlappingBindsOfOneNewDeviceBothAnswerTheOneRow) {
  for (int round = 0; round < 20; ++round) {
    const std::string id = "race-" + std::to_string(round);
    std::vector<std::future<std::expected<dao::Bluetooth, dao::DbError>>> binds;
    for (int i = 0; i < 4; ++i) {
      // The lambda may hold id by reference because the futures of std::async wait for their
      // threads when destroyed, and binds is destroyed before id, even when an assertion leaves
      // the loop early.
      binds.push_back(std::async(std::launch::async, [&id, i] {
        dao::Bluetooth d = device(id, "n" + std::to_string(i), 7);
        auto added = dao::AddBluetooth(d);
        return added ? std::expected<dao::Bluetooth, dao::DbError>(d)
                     : std::unexpected(added.error());
      }));
    }
    std::vector<std::uint64_t> ids;
    for (auto& bind : binds) {
      auto d = bind.get();
      ASSERT_TRUE(d) << d.error().text();
      ids.push_back(d->ID);
    }
    for (std::uint64_t row : ids) EXPECT_EQ(row, ids.front());
  }
  // Twenty rounds of four binds make 80 calls but one row for each round.
  EXPECT_EQ(admin("SELECT COUNT(*) FROM bluetooths"), "20\n");
}

TEST_F(BluetoothDaoTest, UnbindingTouchesOnlyTheCallersOwnDevice) {
  dao::Bluetooth mine = device("d1", "mine", 7);
  ASSERT_TRUE(dao::AddBluetooth(mine));
  // Deleting another user's device, or one that does not exist, succeeds without removing a row,
  // so a caller can't tell from the result whether anything was unbound.
  ASSERT_TRUE(dao::DeleteBluetooth("d1", 8));
  ASSERT_TRUE(dao::DeleteBluetooth("nothing", 7));
  EXPECT_EQ(admin("SELECT COUNT(*) FROM bluetooths"), "1\n");
  ASSERT_TRUE(dao::DeleteBluetooth("d1", 7));
  EXPECT_EQ(admin("SELECT COUNT(*) FROM bluetooths"), "0\n");
}

TEST_F(BluetoothDaoTest, TheListHoldsOnlyTheUsersDevicesAndIsEmptyWhenThereAreNone) {
  auto none = dao::GetAllBluetooth(7);
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_TRUE(none->empty());
  // The loop variable is a copy because AddBluetooth writes into its argument.
  for (auto d : {device("a", "A", 7), device("b", "B", 8), device("c", "C", 7)}) {
    ASSERT_TRUE(dao::AddBluetooth(d));
  }
  auto mine = dao::GetAllBluetooth(7);
  ASSERT_TRUE(mine);
  ASSERT_EQ(mine->size(), 2u);
  EXPECT_EQ((*mine)[0].DeviceId, "a");
  EXPECT_EQ((*mine)[1].DeviceId, "c");
  EXPECT_EQ((*mine)[1].UserId, 7);
}

}  // namespace
