/*
 * Reads the switch of the content check and refuses settings where it is on without an AppId or
 * AppSecret, both of which the access-token request has to carry.
 */
#include "server/content_check/settings.hpp"

#include "config/config.hpp"

namespace vantro::server::contentcheck {

bool enabled() {
  return config::ContentCheckEnable;
}

std::expected<void, std::string> check_settings() {
  if (enabled() && (config::WeiXin.AppId.empty() || config::WeiXin.AppSecret.empty())) {
    return std::unexpected(
        "the content check is on but the mini-program's AppId or AppSecret is empty: set "
        "VANTRO_WEIXIN_APP_ID and VANTRO_WEIXIN_APP_SECRET");
  }
  return {};
}

}  // namespace vantro::server::contentcheck
