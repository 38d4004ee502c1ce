// Bluetooth devices bound to users (table `bluetooths`, migrated by the service). A device id
// is unique over the whole table, so a device is bound to one user at a time. Rows are deleted
// for real.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "dao/db_error.hpp"

namespace vantro::dao {

struct Bluetooth {
  std::uint64_t ID = 0;
  std::string DeviceId;
  std::string DeviceName;
  std::string DeviceType;
  std::int32_t UserId = 0;  // the owner
};

// Finds the row of data.DeviceId bound to data.UserId or inserts `data` as a new one; either
// way `data` ends as the stored row (an existing row is never updated, so the name and type
// passed in are dropped). A device bound to another user fails with the server's
// duplicate-entry error. Overlapping calls for one new device and one user both answer the
// one row: the call whose insert meets the other's row reads it again.
std::expected<void, DbError> AddBluetooth(Bluetooth& data);

// Unbinds the device from the user; a device the user has not bound is left alone and is no
// error.
std::expected<void, DbError> DeleteBluetooth(std::string_view deviceid, std::int32_t userid);

// The user's devices in the order the database returns them; empty when there are none.
std::expected<std::vector<Bluetooth>, DbError> GetAllBluetooth(std::int32_t userid);

}  // namespace vantro::dao
