#include "dao/bluetooth.hpp"
#include "logger/log.hpp"
#include "server/bluetooth/bluetooth.hpp"
#include "server/help/get_user_id.hpp"
#include "server/httpreply/bind.hpp"
#include "server/httpreply/httpreply.hpp"

namespace vantro::server::bluetooth {

// Only DeviceId of the body counts.
void Delete(http::Context& c) {
  httpreply::with_reply(c, [&](httpreply::ReplyData& reply) {
    CreateRequest request;
    if (auto bound = httpreply::ShouldBindJSON(c, request); !bound) {
      return httpreply::fail(reply, 400, "invalid json data,err:" + bound.error());
    }
    const auto userId = help::GetUserId(c);
    if (!userId) return httpreply::fail(reply, 500, "登录信息已失效");
    if (auto deleted = dao::DeleteBluetooth(request.DeviceId, *userId); !deleted) {
      logger::error("dao.Bluetooth_Delete failed, err:{}", deleted.error());
      return httpreply::fail(reply, 500, "删除蓝牙失败");
    }
  });
}

}  // namespace vantro::server::bluetooth
