// The bodies the content check sends to the platform and the answers it reads back. A text
// an answer carries goes into error texts only through the callers, who take the secrets out.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "server/content_check/texts.hpp"

namespace vantro::server::contentcheck {

// The body of an access-token request.
std::string token_request_body(std::string_view appid, std::string_view secret);

struct FetchedToken {
  std::string token;
  std::chrono::seconds expires_in{0};
};

// An access-token answer: a non-empty "access_token" and a positive whole "expires_in". The
// error never holds the token: "errcode:N,errmsg:M" when the answer carries an errcode, else
// a description of what is missing.
std::expected<FetchedToken, std::string> read_token_answer(std::string_view body);

// The body of one text check: {"content":…,"version":2,"scene":S,"openid":…}, with the
// call's label under its key ("title" or "nickname") when it has one.
std::string check_request_body(const Call& call, Scene scene, std::string_view openid);

enum class Suggest { kPass, kReview, kRisky };

struct CheckAnswer {
  std::int64_t errcode = 0;
  std::string errmsg;
  // Read only when errcode is 0.
  Suggest suggest = Suggest::kPass;
  std::int64_t label = 0;
  std::string trace_id;
};

// A text-check answer: a JSON object with a whole "errcode"; when it is 0, also
// "result":{"suggest":"pass"|"review"|"risky","label":<whole number>}. "errmsg" and
// "trace_id" are read when they are texts. Anything else is an error naming what is wrong.
std::expected<CheckAnswer, std::string> read_check_answer(std::string_view body);

}  // namespace vantro::server::contentcheck
