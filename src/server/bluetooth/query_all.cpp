/*
 * Puts the caller's devices in the reply, or logs the failure and answers 500.
 */
#include "dao/bluetooth.hpp"
#include "logger/log.hpp"
#include "server/bluetooth/bluetooth.hpp"
#include "server/httpreply/route.hpp"

namespace vantro::server::bluetooth {

void QueryAll(http::Context& c) {
  httpreply::route(kDeviceOwner).serve(c, [](httpreply::ReplyData& reply, std::int32_t userId) {
    auto devices = dao::GetAllBluetooth(userId);
    // Tests for an error, not for emptiness, so an empty list goes out as a normal reply.
    if (!devices) {
      logger::error("dao.GetAllBluetooth failed, err:{}", devices.error());
      return httpreply::fail(reply, 500, "蓝牙查询异常");
    }
    reply.Data = std::move(*devices);
  });
}

}  // namespace vantro::server::bluetooth
