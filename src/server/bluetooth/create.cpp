/*
 * Stores a device for the caller and replies with its record; a failed insert is logged in detail
 * but answered with a fixed text.
 */
#include "dao/bluetooth.hpp"
#include "logger/log.hpp"
#include "server/bluetooth/bluetooth.hpp"
#include "server/httpreply/route.hpp"

namespace vantro::server::bluetooth {

void Create(http::Context& c) {
  httpreply::route(httpreply::from_json<CreateRequest>(httpreply::kInvalidJsonData), kDeviceOwner)
      .serve(c, [](httpreply::ReplyData& reply, CreateRequest& request, std::int32_t userId) {
        // UserId comes from the caller step, since the body has no such field; the strings are
        // moved because request is not used again.
        dao::Bluetooth device{.DeviceId = std::move(request.DeviceId),
                              .DeviceName = std::move(request.DeviceName),
                              .DeviceType = std::move(request.DeviceType),
                              .UserId = userId};
        if (auto added = dao::AddBluetooth(device); !added) {
          logger::error("dao.Bluetooth_Insert failed, err:{}", added.error());
          return httpreply::fail(reply, 500, "添加蓝牙失败");
        }
        // Moved only after the insert, which still needs the strings.
        reply.Data = std::move(device);
      });
}

}  // namespace vantro::server::bluetooth
