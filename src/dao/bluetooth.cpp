#include "dao/bluetooth.hpp"

#include <optional>
#include <utility>

#include "dao/service.hpp"

namespace vantro::dao {

namespace {

constexpr std::string_view kSelectBluetoothOfUser =
    "SELECT `id`, `device_id`, `device_name`, `device_type`, `user_id` FROM `bluetooths` "
    "WHERE device_id = ? AND user_id = ? ORDER BY `bluetooths`.`id` LIMIT 1";

constexpr std::string_view kInsertBluetooth =
    "INSERT INTO `bluetooths` (`device_id`, `device_name`, `device_type`, `user_id`) "
    "VALUES (?, ?, ?, ?)";

constexpr std::string_view kDeleteBluetoothById =
    "DELETE FROM `bluetooths` WHERE `bluetooths`.`id` = ?";

constexpr std::string_view kSelectBluetoothsOfUser =
    "SELECT `id`, `device_id`, `device_name`, `device_type`, `user_id` FROM `bluetooths` "
    "WHERE user_id = ?";

Database& db() {
  return *s().db;
}

// Columns in the order of the SELECTs above.
Bluetooth bluetooth_from_row(const Row& row) {
  return Bluetooth{.ID = row.uint64(0),
                   .DeviceId = row.text(1),
                   .DeviceName = row.text(2),
                   .DeviceType = row.text(3),
                   .UserId = row.int32(4)};
}

std::expected<std::optional<Bluetooth>, DbError> find_bound(std::string_view deviceid,
                                                            std::int32_t userid) {
  auto row = db().first(kSelectBluetoothOfUser, {text(deviceid), integer(userid)});
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<Bluetooth>{};
  return std::optional<Bluetooth>{bluetooth_from_row(**row)};
}

// After an insert that met the unique key: the row is the caller's when an overlapping bind
// of the same user stored it first; otherwise another user holds the device and the
// duplicate-entry error stands.
std::expected<void, DbError> adopt_concurrent_row(Bluetooth& data, DbError duplicate) {
  auto found = find_bound(data.DeviceId, data.UserId);
  if (!found || !*found) return std::unexpected(std::move(duplicate));
  data = std::move(**found);
  return {};
}

}  // namespace

std::expected<void, DbError> AddBluetooth(Bluetooth& data) {
  auto found = find_bound(data.DeviceId, data.UserId);
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found) {
    data = std::move(**found);
    return {};
  }
  auto inserted = db().exec(kInsertBluetooth, {text(data.DeviceId), text(data.DeviceName),
                                               text(data.DeviceType), integer(data.UserId)});
  if (!inserted) {
    if (inserted.error().code == kErDupEntry) {
      return adopt_concurrent_row(data, std::move(inserted.error()));
    }
    return std::unexpected(std::move(inserted.error()));
  }
  data.ID = inserted->insert_id;
  return {};
}

std::expected<void, DbError> DeleteBluetooth(std::string_view deviceid, std::int32_t userid) {
  auto found = find_bound(deviceid, userid);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return {};
  auto deleted = db().exec(kDeleteBluetoothById, {unsigned_integer((*found)->ID)});
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  return {};
}

std::expected<std::vector<Bluetooth>, DbError> GetAllBluetooth(std::int32_t userid) {
  auto rows = db().query(kSelectBluetoothsOfUser, {integer(userid)});
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<Bluetooth> devices;
  devices.reserve(rows->rows.size());
  for (const Row& row : rows->rows) devices.push_back(bluetooth_from_row(row));
  return devices;
}

}  // namespace vantro::dao
