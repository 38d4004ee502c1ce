/*
 * Builds the JSON bodies of the token request and the text check, and turns the platform's answers
 * into FetchedToken and CheckAnswer. Both readers go through parse_object and the small field
 * helpers, which report a missing or mistyped field as absent or empty instead of throwing. The
 * readers then decide which absences are errors.
 */
#include "server/content_check/answers.hpp"

#include <fmt/format.h>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <optional>

namespace vantro::server::contentcheck {

namespace {

constexpr int kCheckVersion = 2;

// Uses the parse overload that reports through an error code, so malformed input becomes nullopt,
// as does valid JSON that is not an object, such as an array.
std::optional<boost::json::object> parse_object(std::string_view body) {
  boost::system::error_code error;
  boost::json::value document = boost::json::parse(body, error);
  if (error || !document.is_object()) return std::nullopt;
  return std::move(document.as_object());
}

// Accepts JSON integers only: 7200 is read, while 7200.0 and "7200" give nullopt. An unsigned
// value above INT64_MAX is also nullopt, so the cast below cannot wrap.
std::optional<std::int64_t> whole_number(const boost::json::object& object, std::string_view key) {
  const boost::json::value* value = object.if_contains(key);
  if (value == nullptr) return std::nullopt;
  if (value->is_int64()) return value->get_int64();
  if (value->is_uint64() && value->get_uint64() <= INT64_MAX) {
    return static_cast<std::int64_t>(value->get_uint64());
  }
  return std::nullopt;
}

// Absent, null and non-text values all come back as an empty string, so callers cannot tell them
// from a text that is really empty.
std::string text_or_empty(const boost::json::object& object, std::string_view key) {
  const boost::json::value* value = object.if_contains(key);
  if (value == nullptr || !value->is_string()) return {};
  return std::string(value->get_string());
}

// The match is exact and case-sensitive. Another word gives nullopt, which read_check_answer
// reports as an error instead of letting it count as a pass.
std::optional<Suggest> suggest_of(std::string_view text) {
  if (text == "pass") return Suggest::kPass;
  if (text == "review") return Suggest::kReview;
  if (text == "risky") return Suggest::kRisky;
  return std::nullopt;
}

}  // namespace

std::string token_request_body(std::string_view appid, std::string_view secret) {
  return boost::json::serialize(boost::json::object{
      {"grant_type", "client_credential"}, {"appid", appid}, {"secret", secret}});
}

std::expected<FetchedToken, std::string> read_token_answer(std::string_view body) {
  const auto object = parse_object(body);
  if (!object) return std::unexpected("the answer is not a JSON object");
  const std::string token = text_or_empty(*object, "access_token");
  const auto expires_in = whole_number(*object, "expires_in");
  // A usable token is looked for before errcode, so an answer holding both a token and an errcode
  // still succeeds.
  if (!token.empty() && expires_in && *expires_in > 0) {
    return FetchedToken{token, std::chrono::seconds(*expires_in)};
  }
  // An errcode of 0 without a usable token says nothing about the cause, so it falls through to
  // the general error below.
  if (const auto errcode = whole_number(*object, "errcode"); errcode && *errcode != 0) {
    return std::unexpected(
        fmt::format("errcode:{},errmsg:{}", *errcode, text_or_empty(*object, "errmsg")));
  }
  return std::unexpected("the answer has no access_token with a positive expires_in");
}

std::string check_request_body(const Call& call, Scene scene, std::string_view openid) {
  boost::json::object body{{"content", call.content},
                           {"version", kCheckVersion},
                           {"scene", static_cast<int>(scene)},
                           {"openid", openid}};
  // The key is chosen at run time: a label_key of "title" adds a "title" field holding the label.
  if (!call.label_key.empty()) body[call.label_key] = call.label;
  return boost::json::serialize(body);
}

std::expected<CheckAnswer, std::string> read_check_answer(std::string_view body) {
  const auto object = parse_object(body);
  if (!object) return std::unexpected("the answer is not a JSON object");
  const auto errcode = whole_number(*object, "errcode");
  if (!errcode) return std::unexpected("the answer has no whole errcode");
  CheckAnswer answer;
  answer.errcode = *errcode;
  answer.errmsg = text_or_empty(*object, "errmsg");
  answer.trace_id = text_or_empty(*object, "trace_id");
  // A refusal is returned as a value, not as an error, so that the caller can act on the code.
  // suggest and label keep their defaults here, and the default suggest is kPass, so errcode must
  // be looked at first.
  if (answer.errcode != 0) return answer;

  const boost::json::value* result = object->if_contains("result");
  if (result == nullptr || !result->is_object()) {
    return std::unexpected("the answer has no result object");
  }
  const boost::json::value* suggest = result->as_object().if_contains("suggest");
  const auto read =
      suggest != nullptr && suggest->is_string() ? suggest_of(suggest->get_string()) : std::nullopt;
  if (!read) return std::unexpected("the answer's result has no known suggest");
  const auto label = whole_number(result->as_object(), "label");
  if (!label) return std::unexpected("the answer's result has no whole label");
  answer.suggest = *read;
  answer.label = *label;
  return answer;
}

}  // namespace vantro::server::contentcheck
