#include "dao/bluetooth.hpp"

#include <optional>
#include <utility>

#include "dao/records.hpp"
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

// Columns in the order of the SELECTs above.
Bluetooth bluetooth_from_row(Row& row) {
  return Bluetooth{.ID = row.uint64(0),
                   .DeviceId = row.take_text(1),
                   .DeviceName = row.take_text(2),
                   .DeviceType = row.take_text(3),
                   .UserId = row.int32(4)};
}

std::expected<std::optional<Bluetooth>, DbError> find_bound(std::string_view deviceid,
                                                            std::int32_t userid) {
  return first_record(db().first(kSelectBluetoothOfUser, {text(deviceid), integer(userid)}),
                      bluetooth_from_row);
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

// Inserts the device for its user; a device whose unique key is already taken is resolved by
// adopt_concurrent_row.
std::expected<void, DbError> insert_bound(Bluetooth& data) {
  auto inserted = db().exec(kInsertBluetooth, {text(data.DeviceId), text(data.DeviceName),
                                               text(data.DeviceType), integer(data.UserId)});
  if (!inserted && inserted.error().code == kErDupEntry) {
    return adopt_concurrent_row(data, std::move(inserted.error()));
  }
  return map_value(std::move(inserted), [&](const ExecResult& done) { data.ID = done.insert_id; });
}

}  // namespace

std::expected<void, DbError> AddBluetooth(Bluetooth& data) {
  return and_then(find_bound(data.DeviceId, data.UserId),
                  [&](std::optional<Bluetooth>&& found) -> std::expected<void, DbError> {
                    if (!found) return insert_bound(data);
                    data = std::move(*found);
                    return {};
                  });
}

std::expected<void, DbError> DeleteBluetooth(std::string_view deviceid, std::int32_t userid) {
  return and_then(find_bound(deviceid, userid),
                  [](const std::optional<Bluetooth>& found) -> std::expected<void, DbError> {
                    if (!found) return {};
                    return map_value(db().exec(kDeleteBluetoothById, {unsigned_integer(found->ID)}),
                                     ignore_value);
                  });
}

std::expected<std::vector<Bluetooth>, DbError> GetAllBluetooth(std::int32_t userid) {
  return records_of(db().query(kSelectBluetoothsOfUser, {integer(userid)}), bluetooth_from_row);
}

}  // namespace vantro::dao
