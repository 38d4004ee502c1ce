// The check of a route's texts by the platform: call by call, with the process's access token.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "server/content_check/answers.hpp"
#include "server/content_check/texts.hpp"

namespace vantro::server::contentcheck {

struct Verdict {
  Suggest suggest = Suggest::kPass;
  std::int64_t label = 0;
  std::string trace_id;
};

// Checks `texts` for the caller with `openid`, one call after another (plan_calls), and
// stops at the first risky call, whose verdict it answers; otherwise the verdict is review
// when a call said so, else pass. A call whose token the platform refuses (errcode 40001,
// 40014 or 42001) is made once more with a new token. The error says why the check could not
// be made: a transport failure, the time limit, an answer that is not the documented JSON,
// or a non-zero errcode (after that retry).
std::expected<Verdict, std::string> check_texts(const Texts& texts, Scene scene,
                                                std::string_view openid);

}  // namespace vantro::server::contentcheck
