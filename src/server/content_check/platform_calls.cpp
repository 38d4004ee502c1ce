/*
 * Makes the two HTTP calls of the content check: fetching an access token and checking one text.
 * Both build an address from the configured site, send through post on a pooled handle, and pass
 * the body to the readers in answers.cpp. Error texts are stripped of the AppSecret and the token
 * before they leave, because callers log them.
 */
#include "server/content_check/platform_calls.hpp"

#include <fmt/format.h>

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <chrono>

#include "config/config.hpp"
#include "server/content_check/limits.hpp"
#include "server/platform/redact.hpp"
#include "server/platform/request.hpp"

namespace vantro::server::contentcheck {

namespace {

constexpr std::string_view kTokenPath = "/cgi-bin/stable_token";
constexpr std::string_view kCheckPath = "/wxa/msg_sec_check";

// The address of an endpoint of the server API; a "/" closing ApiSite is not doubled.
std::string api_address(std::string_view path) {
  // The paths above begin with a slash, so all closing slashes of the site are dropped, whether it
  // ends in one or several.
  std::string_view site = config::WeiXin.ApiSite;
  while (site.ends_with('/')) site.remove_suffix(1);
  return std::string(site) + std::string(path);
}

// `text` without the AppSecret and without `token`, wherever either appears.
std::string without_secrets(std::string text, std::string_view token = {}) {
  // Besides the two known values, the names of the parameters that carry them are passed on. When
  // the caller has no token yet, the token view is empty.
  return platform::without_secrets(std::move(text), {config::WeiXin.AppSecret, token},
                                   {"secret=", "access_token="});
}

// One POST of a JSON body. Redirects are not followed: the check's address carries the access
// token, which must go to the configured site only.
std::expected<platform::Reply, std::string> post(std::string address, std::string body,
                                                 std::string_view token) {
  // The lease lasts only for this function, so a check that first fetches a token and then posts
  // its text does not hold two handles at once.
  auto lease = check_handles().acquire(std::chrono::steady_clock::now() + kCallTimeLimit);
  if (!lease) return std::unexpected(lease.error());
  platform::Request request;
  request.address = std::move(address);
  request.json_body = std::move(body);
  request.follow_redirects = false;
  request.connect_limit = kCallTimeLimit;
  request.total_limit = kCallTimeLimit;
  auto reply = platform::send(*lease, request);
  // A transport failure may quote the address, and the check's address contains the token.
  if (!reply) return std::unexpected(without_secrets(std::move(reply.error().reason), token));
  return std::move(*reply);
}

}  // namespace

platform::HandlePool& check_handles() {
  static auto* const handles = new platform::HandlePool(kMaxChecksInFlight);
  return *handles;
}

std::expected<FetchedToken, std::string> fetch_access_token() {
  const config::weixin& wx = config::WeiXin;
  // No token exists at this point, so only the AppSecret needs to be taken out of a failure.
  auto reply = post(api_address(kTokenPath), token_request_body(wx.AppId, wx.AppSecret), {});
  if (!reply) return std::unexpected("请求access_token接口失败，err:" + reply.error());
  auto token = read_token_answer(reply->body);
  if (!token) {
    // The HTTP status does not decide success, the body does; the status is only reported beside a
    // body that could not be used. The platform's errmsg can be part of that error, so it is
    // stripped as well.
    return std::unexpected(without_secrets(
        fmt::format("读取access_token应答失败，status:{},err:{}", reply->status, token.error())));
  }
  return token;
}

std::expected<CheckAnswer, std::string> post_text_check(const std::string& token,
                                                        std::string body) {
  // The token is percent-encoded because it sits in the query: "a+b/c" is sent as "a%2Bb%2Fc",
  // where a bare "+" could be read as a space.
  const std::string address =
      fmt::format("{}?access_token={}", api_address(kCheckPath),
                  boost::urls::encode(token, boost::urls::unreserved_chars));
  auto reply = post(address, std::move(body), token);
  if (!reply) return std::unexpected("请求内容安全接口失败，err:" + reply.error());
  auto answer = read_check_answer(reply->body);
  if (!answer) {
    return std::unexpected(without_secrets(
        fmt::format("读取内容安全应答失败，status:{},err:{}", reply->status, answer.error()),
        token));
  }
  // Stripped even though the call succeeded, since check_texts copies errmsg into its own error
  // when errcode is not 0.
  answer->errmsg = without_secrets(std::move(answer->errmsg), token);
  return answer;
}

}  // namespace vantro::server::contentcheck
