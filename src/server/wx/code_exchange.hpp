// The exchange of a mini-program login code for the user's OpenID at the code-to-session
// endpoint (the `WeiXin` setting names the endpoint and the mini-program's credentials).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "server/platform/request.hpp"

namespace vantro::server::wx {

// The endpoint's reply as the service reads it. A key the body does not carry, or carries
// with a value of another JSON kind, keeps its zero value.
struct WxHttpReply {
  std::int32_t Errcode = 0;
  std::string Errmsg;
  std::string OpenId;
  std::string SessionKey;

  bool operator==(const WxHttpReply&) const = default;
};

// Reads a reply body; never fails. A body that is not a JSON object gives an all-empty
// reply; a key with a value of the wrong kind stays empty while the other keys are read.
WxHttpReply parse_wx_reply(std::string_view body);

// Exchanges a login code for the user's OpenID: a GET of `WeiXin.AppUrl(code)` that follows
// redirects, within the time limits below, on a handle of the exchange pool (so that logins
// in a row reuse one connection). The exchange must start by `start_by`. The status code and
// the errcode of the reply are not examined: any reply with a non-empty openid succeeds.
// Errors (never naming the AppSecret):
//   "请求微信登录接口失败，err:<reason>"   no reply arrived (including running out of time),
//                                          or no exchange could start by `start_by`
//                                          (kMaxWxExchanges of exchange_handles.hpp were in
//                                          progress);
//   "读取微信登录应答数据失败，err:<reason>" the reply's body could not be read in full, or
//                                          is longer than kMaxWxReplyBytes;
//   "读取微信登录应答数据openId为空"        the reply carries no openid.
// Blocks its thread until `start_by` at most, then for the exchange's overall time limit at
// most. Safe to call from any thread.
std::expected<std::string, std::string> get_wx_login_open_id(
    std::string_view code, std::chrono::steady_clock::time_point start_by);
// The same, for an exchange that may wait its overall time limit to start.
std::expected<std::string, std::string> get_wx_login_open_id(std::string_view code);

// `text` with the AppSecret taken out wherever it appears (as written or percent-encoded),
// and with whatever follows "secret=" up to the next "&", quote or blank: for texts that may
// quote the request address, even cut short.
std::string without_app_secret(std::string text);

// Time limits of one exchange: to open the connection, and for the whole exchange.
inline constexpr std::chrono::milliseconds kWxConnectTimeLimit = std::chrono::seconds(5);
inline constexpr std::chrono::milliseconds kWxExchangeTimeLimit = std::chrono::seconds(10);

// The longest reply body read; a code-to-session reply is a few hundred bytes.
inline constexpr std::size_t kMaxWxReplyBytes = platform::kMaxReplyBytes;

struct WxTimeLimits {
  std::chrono::milliseconds connect = kWxConnectTimeLimit;
  std::chrono::milliseconds total = kWxExchangeTimeLimit;
};

// The limits that later exchanges use; the constants above unless replaced (tests shorten
// them to keep a timeout quick).
WxTimeLimits wx_time_limits();
void set_wx_time_limits(WxTimeLimits limits);

}  // namespace vantro::server::wx
