/*
 * Deletes a device of the caller by the id in the request body, reading the same body type as
 * Create.
 */
#include "dao/bluetooth.hpp"
#include "logger/log.hpp"
#include "server/bluetooth/bluetooth.hpp"
#include "server/httpreply/route.hpp"

namespace vantro::server::bluetooth {

// Only DeviceId of the body counts.
void Delete(http::Context& c) {
  httpreply::route(httpreply::from_json<CreateRequest>(httpreply::kInvalidJsonData), kDeviceOwner)
      .serve(c, [](httpreply::ReplyData& reply, const CreateRequest& request, std::int32_t userId) {
        // Passes the caller's id along with the device id; on success reply.Data stays untouched.
        if (auto deleted = dao::DeleteBluetooth(request.DeviceId, userId); !deleted) {
          logger::error("dao.Bluetooth_Delete failed, err:{}", deleted.error());
          return httpreply::fail(reply, 500, "删除蓝牙失败");
        }
      });
}

}  // namespace vantro::server::bluetooth
