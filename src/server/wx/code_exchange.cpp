#include "server/wx/code_exchange.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <atomic>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <limits>
#include <mutex>

#include "config/config.hpp"
#include "server/wx/exchange_handles.hpp"
#include "server/wx/exchange_stats.hpp"

namespace vantro::server::wx {

namespace {

// A redirect chain longer than this is a transport failure.
constexpr long kMaxRedirects = 10;

std::atomic<std::chrono::milliseconds::rep> connect_limit_ms{kWxConnectTimeLimit.count()};
std::atomic<std::chrono::milliseconds::rep> total_limit_ms{kWxExchangeTimeLimit.count()};

void read_text(const boost::json::object& object, std::string_view key, std::string& field) {
  const boost::json::value* value = object.if_contains(key);
  if (value != nullptr && value->is_string()) field = value->get_string();
}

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

// What one exchange has received so far; curl's callbacks fill it.
struct Received {
  CURL* handle = nullptr;
  std::string body;
  bool body_too_large = false;
  // The headers of the response that ends the redirect chain have arrived: a failure from
  // here on happened while reading the body.
  bool final_headers = false;
  bool location_in_headers = false;
};

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto& received = *static_cast<Received*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response of the chain: only the last one's body is the reply.
    received.body.clear();
    received.location_in_headers = false;
  } else if (boost::algorithm::istarts_with(line, "location:")) {
    received.location_in_headers = true;
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(received.handle, CURLINFO_RESPONSE_CODE, &status);
    received.final_headers =
        status >= 200 && !(is_followed_redirect(status) && received.location_in_headers);
  }
  return line.size();
}

std::size_t on_body_bytes(char* data, std::size_t size, std::size_t count, void* user) {
  auto& received = *static_cast<Received*>(user);
  const std::size_t length = size * count;
  if (received.body.size() + length > kMaxWxReplyBytes) {
    received.body_too_large = true;
    return 0;  // makes curl stop the transfer
  }
  received.body.append(data, length);
  return length;
}

std::string failure_text(CURLcode code, const char* error_buffer, const Received& received) {
  if (received.body_too_large) {
    return fmt::format("reply body longer than {} bytes", kMaxWxReplyBytes);
  }
  return without_app_secret(error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code));
}

// The options of one exchange; fails when the address is refused (libcurl takes no address
// longer than a few megabytes).
CURLcode set_options(CURL* handle, const std::string& address, Received& received,
                     char* error_buffer) {
  const WxTimeLimits limits = wx_time_limits();
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &received);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body_bytes);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received);
  return curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
}

}  // namespace

WxHttpReply parse_wx_reply(std::string_view body) {
  WxHttpReply reply;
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
  const std::string& secret = config::WeiXin.AppSecret;
  if (!secret.empty()) {
    for (const std::string& form :
         {secret, boost::urls::encode(secret, boost::urls::unreserved_chars)}) {
      for (auto at = text.find(form); at != std::string::npos; at = text.find(form, at)) {
        text.erase(at, form.size());
      }
    }
  }
  constexpr std::string_view kKey = "secret=";
  for (auto at = text.find(kKey); at != std::string::npos; at = text.find(kKey, at)) {
    at += kKey.size();
    text.erase(at, text.find_first_of("&\"' \t\r\n", at) - at);
  }
  return text;
}

void init_http_client() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

std::expected<std::string, std::string> exchange_code(
    std::string_view code, std::chrono::steady_clock::time_point start_by);

}  // namespace

std::expected<std::string, std::string> get_wx_login_open_id(std::string_view code) {
  return get_wx_login_open_id(code, std::chrono::steady_clock::now() + wx_time_limits().total);
}

std::expected<std::string, std::string> get_wx_login_open_id(
    std::string_view code, std::chrono::steady_clock::time_point start_by) {
  const ExchangeCounted counted;
  auto open_id = exchange_code(code, start_by);
  if (!open_id) counted.failed();
  return open_id;
}

namespace {

std::expected<std::string, std::string> exchange_code(
    std::string_view code, std::chrono::steady_clock::time_point start_by) {
  init_http_client();
  auto lease = exchange_handles().acquire(start_by);
  if (!lease) return std::unexpected("请求微信登录接口失败，err:" + lease.error());

  const std::string address = config::WeiXin.AppUrl(code);
  Received received;
  received.handle = lease->get();
  char error_buffer[CURL_ERROR_SIZE] = {};
  CURLcode result = set_options(lease->get(), address, received, error_buffer);
  if (result == CURLE_OK) result = curl_easy_perform(lease->get());
  if (result != CURLE_OK) {
    lease->mark_broken();
    const std::string reason = failure_text(result, error_buffer, received);
    if (received.final_headers) {
      return std::unexpected(fmt::format("读取微信登录应答数据失败，err:{}", reason));
    }
    return std::unexpected(fmt::format("请求微信登录接口失败，err:{}", reason));
  }

  WxHttpReply reply = parse_wx_reply(received.body);
  if (reply.OpenId.empty()) return std::unexpected("读取微信登录应答数据openId为空");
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
