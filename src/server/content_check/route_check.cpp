/*
 * Decides whether a route may go on to publish its texts. Both forms of passes return true at once
 * when the check is off; otherwise passes_checked runs check, which tests the waiting time, looks
 * up the caller's OpenId and submits the texts. Its outcome becomes either true or a filled reply
 * with false, on which the route must stop.
 */
#include "server/content_check/route_check.hpp"

#include <fmt/format.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "dao/user.hpp"
#include "logger/log.hpp"
#include "server/content_check/limits.hpp"
#include "server/content_check/settings.hpp"
#include "server/content_check/text_check.hpp"
#include "server/help/get_user_id.hpp"

namespace vantro::server::contentcheck {

namespace {

// Each way of having no OpenId is an error: no caller, a failed query, no such user, or an empty
// field. The query result has two layers, the outer for failure and the inner for a missing row.
std::expected<std::string, std::string> open_id_of(std::optional<std::int32_t> userId) {
  if (!userId) return std::unexpected("无法获取用户信息");
  auto user = dao::User_Query(*userId);
  if (!user) return std::unexpected(fmt::format("查询用户OpenId失败，err:{}", user.error()));
  if (!*user || (*user)->OpenId.empty()) return std::unexpected("用户没有OpenId");
  return std::move((*user)->OpenId);
}

std::expected<Verdict, std::string> check(const http::Context& c,
                                          std::optional<std::int32_t> userId, Scene scene,
                                          const Texts& texts) {
  // Tested before the user query and the platform calls, so an overdue request costs neither: one
  // queued at 0 ms and started at 3200 ms is past the 3000 ms limit and fails here.
  if (std::chrono::steady_clock::now() > c.queued_at() + kCallTimeLimit) {
    return std::unexpected(
        fmt::format("waited more than {} ms for a check to start", kCallTimeLimit.count()));
  }
  auto openId = open_id_of(userId);
  if (!openId) return std::unexpected(openId.error());
  return check_texts(texts, scene, *openId);
}

bool passes_checked(const http::Context& c, httpreply::ReplyData& reply,
                    std::optional<std::int32_t> userId, Scene scene, const Texts& texts) {
  const auto verdict = check(c, userId, scene, texts);
  // An unidentified caller is logged as user 0.
  const std::int32_t loggedUserId = userId.value_or(0);
  if (!verdict) {
    logger::error("内容安全检查失败，userId:{},scene:{},err:{}", loggedUserId,
                  static_cast<int>(scene), verdict.error());
    // Failing open still leaves the error in the log, so unchecked texts can be traced there.
    if (!config::ContentCheckFailClosed) return true;
    httpreply::fail(reply, 503, std::string(kUnavailableMessage));
    return false;
  }
  // kReview passes just like kPass and leaves no log line here.
  if (verdict->suggest != Suggest::kRisky) return true;
  logger::warning("内容安全检查未通过，userId:{},scene:{},label:{},trace_id:{}", loggedUserId,
                  static_cast<int>(scene), verdict->label, verdict->trace_id);
  httpreply::fail(reply, 400, std::string(kRiskyMessage));
  return false;
}

}  // namespace

bool passes(const http::Context& c, httpreply::ReplyData& reply, std::int32_t userId, Scene scene,
            const Texts& texts) {
  if (!enabled()) return true;
  return passes_checked(c, reply, userId, scene, texts);
}

bool passes(const http::Context& c, httpreply::ReplyData& reply, Scene scene, const Texts& texts) {
  if (!enabled()) return true;
  // The caller is looked up after the enabled() test, so a route with the check off does not pay
  // for it or depend on it.
  return passes_checked(c, reply, help::GetUserId(c), scene, texts);
}

}  // namespace vantro::server::contentcheck
