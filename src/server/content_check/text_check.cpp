/*
 * Checks a route's texts call by call and merges the answers into one verdict. check_texts takes
 * the calls from plan_calls, gets the shared token for each, and leaves the sending and the single
 * retry to check_once. The first failure ends the whole check with an error, even if earlier calls
 * passed.
 */
#include "server/content_check/text_check.hpp"

#include <fmt/format.h>

#include <chrono>

#include "server/content_check/access_token.hpp"
#include "server/content_check/limits.hpp"
#include "server/content_check/platform_calls.hpp"

namespace vantro::server::contentcheck {

namespace {

// The errcodes of a token that is invalid, malformed or expired.
bool refuses_token(std::int64_t errcode) {
  return errcode == 40001 || errcode == 40014 || errcode == 42001;
}

// The process's token, fetched from the platform; never destroyed, since a worker may still
// be using it while the process ends.
AccessToken& access_token() {
  static auto* const token = new AccessToken(fetch_access_token);
  return *token;
}

std::chrono::steady_clock::time_point token_wait_limit() {
  return std::chrono::steady_clock::now() + kCallTimeLimit;
}

// Replaces `token` in place when the platform refuses it. The second answer is returned as it is,
// so another refusal reaches check_texts as a non-zero errcode and does not loop.
std::expected<CheckAnswer, std::string> check_once(const std::string& body, std::string& token) {
  auto answer = post_text_check(token, body);
  if (!answer || !refuses_token(answer->errcode)) return answer;
  auto renewed = access_token().renew(token, token_wait_limit());
  if (!renewed) return std::unexpected(renewed.error());
  token = std::move(*renewed);
  return post_text_check(token, body);
}

}  // namespace

std::expected<Verdict, std::string> check_texts(const Texts& texts, Scene scene,
                                                std::string_view openid) {
  Verdict verdict;
  for (const Call& call : plan_calls(texts)) {
    // Asked for before each call, as the token can fall due for renewal during a long text;
    // usually the stored one comes back.
    auto token = access_token().get(token_wait_limit());
    if (!token) return std::unexpected(token.error());
    auto answer = check_once(check_request_body(call, scene, openid), *token);
    if (!answer) return std::unexpected(answer.error());
    if (answer->errcode != 0) {
      return std::unexpected(fmt::format("内容安全接口返回错误，errcode:{},errmsg:{}",
                                         answer->errcode, answer->errmsg));
    }
    if (answer->suggest == Suggest::kPass) continue;
    // Later passes do not erase a review: pass, review, pass ends as review, with the label and
    // trace id of the last call that asked for it. Texts that yield no calls end as pass.
    verdict = Verdict{answer->suggest, answer->label, std::move(answer->trace_id)};
    if (verdict.suggest == Suggest::kRisky) break;
  }
  return verdict;
}

}  // namespace vantro::server::contentcheck
