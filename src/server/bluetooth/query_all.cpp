#include "dao/bluetooth.hpp"
#include "server/bluetooth/bluetooth.hpp"
#include "server/help/get_user_id.hpp"
#include "server/httpreply/httpreply.hpp"

namespace vantro::server::bluetooth {

void QueryAll(http::Context& c) {
  httpreply::with_reply(c, [&](httpreply::ReplyData& reply) {
    const auto userId = help::GetUserId(c);
    if (!userId) return httpreply::fail(reply, 500, "登录信息已失效");
    auto devices = dao::GetAllBluetooth(*userId);
    if (!devices) return httpreply::fail(reply, 500, "蓝牙查询异常");
    reply.Data = std::move(*devices);
  });
}

}  // namespace vantro::server::bluetooth
