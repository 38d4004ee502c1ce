#include "dao/bluetooth.hpp"
#include "logger/log.hpp"
#include "server/bluetooth/bluetooth.hpp"
#include "server/help/get_user_id.hpp"
#include "server/httpreply/bind.hpp"
#include "server/httpreply/httpreply.hpp"

namespace vantro::server::bluetooth {

void Create(http::Context& c) {
  httpreply::with_reply(c, [&](httpreply::ReplyData& reply) {
    CreateRequest request;
    if (auto bound = httpreply::ShouldBindJSON(c, request); !bound) {
      return httpreply::fail(reply, 400, "invalid json data,err:" + bound.error());
    }
    const auto userId = help::GetUserId(c);
    if (!userId) return httpreply::fail(reply, 500, "登录信息已失效");
    dao::Bluetooth device{.DeviceId = std::move(request.DeviceId),
                          .DeviceName = std::move(request.DeviceName),
                          .DeviceType = std::move(request.DeviceType),
                          .UserId = *userId};
    if (auto added = dao::AddBluetooth(device); !added) {
      logger::error("dao.Bluetooth_Insert failed, err:{}", added.error());
      return httpreply::fail(reply, 500, "添加蓝牙失败");
    }
    reply.Data = std::move(device);
  });
}

}  // namespace vantro::server::bluetooth
