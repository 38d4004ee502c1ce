// The two calls of the content check to the platform's server API (WeiXin.ApiSite), each on
// a handle of the check's own pool and within kCallTimeLimit. Their errors never name the
// AppSecret or an access token.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "server/content_check/answers.hpp"
#include "server/platform/handle_pool.hpp"

namespace vantro::server::contentcheck {

// The check's HTTP handles, kMaxChecksInFlight of them; made on first use and never destroyed,
// since a worker may still be in a call while the process ends.
platform::HandlePool& check_handles();

// POST {ApiSite}/cgi-bin/stable_token with the mini-program's credentials.
std::expected<FetchedToken, std::string> fetch_access_token();

// POST {ApiSite}/wxa/msg_sec_check?access_token=… with `body`; the answer as read.
std::expected<CheckAnswer, std::string> post_text_check(const std::string& token, std::string body);

}  // namespace vantro::server::contentcheck
