/*
 * Exchanges a login code for an OpenID with one HTTP request. get_wx_login_open_id counts the
 * exchange and calls exchange_code, which takes a handle from the pool, sends the request and has
 * parse_wx_reply read the body. Failures come back as text. The time limits are shared by the
 * whole process and read once a handle is held, so changing them does not affect a request already
 * being sent.
 */
#include "server/wx/code_exchange.hpp"

#include <fmt/format.h>

#include <atomic>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <limits>

#include "config/config.hpp"
#include "server/platform/redact.hpp"
#include "server/wx/exchange_handles.hpp"
#include "server/wx/exchange_stats.hpp"

namespace vantro::server::wx {

namespace {

// Held as plain millisecond counts so that they can be atomic: 5000 and 10000 until replaced.
std::atomic<std::chrono::milliseconds::rep> connect_limit_ms{kWxConnectTimeLimit.count()};
std::atomic<std::chrono::milliseconds::rep> total_limit_ms{kWxExchangeTimeLimit.count()};

void read_text(const boost::json::object& object, std::string_view key, std::string& field) {
  const boost::json::value* value = object.if_contains(key);
  if (value != nullptr && value->is_string()) field = value->get_string();
}

// Leaves `field` as it was when the key is absent, the value is not a whole number, or it does not
// fit: 42 is stored, while 3000000000 is above 2147483647 and is ignored. The range is tested
// before the cast, so the cast cannot alter the value.
void read_int32(const boost::json::object& object, std::string_view key, std::int32_t& field) {
  const boost::json::value* value = object.if_contains(key);
  if (value == nullptr) return;
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  if (value->is_int64() && value->get_int64() >= kMin && value->get_int64() <= kMax) {
    field = static_cast<std::int32_t>(value->get_int64());
  } else if (value->is_uint64() && value->get_uint64() <= static_cast<std::uint64_t>(kMax)) {
    field = static_cast<std::int32_t>(value->get_uint64());
  }
}

}  // namespace

WxHttpReply parse_wx_reply(std::string_view body) {
  WxHttpReply reply;
  // With an error code passed in, malformed JSON is reported through it instead of by an
  // exception.
  boost::system::error_code error;
  const boost::json::value document = boost::json::parse(body, error);
  if (error || !document.is_object()) return reply;
  const boost::json::object& object = document.get_object();
  read_int32(object, "errcode", reply.Errcode);
  read_text(object, "errmsg", reply.Errmsg);
  read_text(object, "openid", reply.OpenId);
  read_text(object, "session_key", reply.SessionKey);
  return reply;
}

std::string without_app_secret(std::string text) {
  return platform::without_secrets(std::move(text), {config::WeiXin.AppSecret}, {"secret="});
}

namespace {

std::expected<std::string, std::string> exchange_code(
    std::string_view code, std::chrono::steady_clock::time_point start_by);

}  // namespace

// At the default total of 10 seconds a call may take about 20: up to 10 waiting for a handle, then
// up to 10 for the exchange.
std::expected<std::string, std::string> get_wx_login_open_id(std::string_view code) {
  return get_wx_login_open_id(code, std::chrono::steady_clock::now() + wx_time_limits().total);
}

std::expected<std::string, std::string> get_wx_login_open_id(
    std::string_view code, std::chrono::steady_clock::time_point start_by) {
  // Created before a handle is sought, so that running out of time in the pool is counted as a
  // failure too.
  const ExchangeCounted counted;
  auto open_id = exchange_code(code, start_by);
  if (!open_id) counted.failed();
  return open_id;
}

namespace {

std::expected<std::string, std::string> exchange_code(
    std::string_view code, std::chrono::steady_clock::time_point start_by) {
  // `start_by` bounds only this wait. The lease lives until the function returns, so the handle
  // stays held while the request is sent.
  auto lease = exchange_handles().acquire(start_by);
  if (!lease) return std::unexpected("请求微信登录接口失败，err:" + lease.error());

  const WxTimeLimits limits = wx_time_limits();
  platform::Request request;
  request.address = config::WeiXin.AppUrl(code);
  request.connect_limit = limits.connect;
  request.total_limit = limits.total;
  auto received = platform::send(*lease, request);
  if (!received) {
    // The reason may quote the request address, so it is cleaned before either message is built.
    // Only the reason is moved out; reading_body can still be read below.
    const std::string reason = without_app_secret(std::move(received.error().reason));
    if (received.error().reading_body) {
      return std::unexpected(fmt::format("读取微信登录应答数据失败，err:{}", reason));
    }
    return std::unexpected(fmt::format("请求微信登录接口失败，err:{}", reason));
  }

  WxHttpReply reply = parse_wx_reply(received->body);
  // An openid that is absent, empty or not a string ends here, as does a body that is not a JSON
  // object, since parse_wx_reply leaves OpenId empty for each.
  if (reply.OpenId.empty()) return std::unexpected("读取微信登录应答数据openId为空");
  // OpenId is a member, so without the move it would be copied into the result.
  return std::move(reply.OpenId);
}

}  // namespace

WxTimeLimits wx_time_limits() {
  return {std::chrono::milliseconds(connect_limit_ms.load()),
          std::chrono::milliseconds(total_limit_ms.load())};
}

void set_wx_time_limits(WxTimeLimits limits) {
  connect_limit_ms.store(limits.connect.count());
  total_limit_ms.store(limits.total.count());
}

}  // namespace vantro::server::wx
