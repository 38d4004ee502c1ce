// The content check as a step of a route that publishes text: after the binding, before
// anything is stored. With the check off it does nothing and sends nothing.
//
//   if (!contentcheck::passes(c, reply, userId, contentcheck::Scene::kComment,
//                             {.contents = {request.Content}})) {
//     return;
//   }
#pragma once

#include <cstdint>
#include <string_view>

#include "http/context.hpp"
#include "server/content_check/texts.hpp"
#include "server/httpreply/httpreply.hpp"

namespace vantro::server::contentcheck {

// The answer to text that the platform judges risky (status 400).
inline constexpr std::string_view kRiskyMessage = "内容含有违规信息，请修改后重试";
// The answer when the check cannot be made and ContentCheckFailClosed is on (status 503).
inline constexpr std::string_view kUnavailableMessage = "第三方服务错误";

// Checks `texts` for the caller `userId` (their OpenID read from their user row). True: the
// route goes on (the check is off, passed, asked for review, or could not be made while
// failing open). False: the route stops with the reply filled (risky: 400; the check could
// not be made while failing closed: 503). Logs a risky verdict at warning level and a check
// that could not be made at error level.
bool passes(const http::Context& c, httpreply::ReplyData& reply, std::int32_t userId, Scene scene,
            const Texts& texts);

// The same for a route that does not otherwise identify its caller: the caller is looked for
// only when the check is on, and a request without one cannot be checked.
bool passes(const http::Context& c, httpreply::ReplyData& reply, Scene scene, const Texts& texts);

}  // namespace vantro::server::contentcheck
