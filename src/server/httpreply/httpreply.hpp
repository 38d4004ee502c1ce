// The reply envelope every handler answers with, as HTTP 200 JSON on every way out.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "http/context.hpp"
#include "json/any.hpp"
#include "json/describe.hpp"

namespace vantro::server::httpreply {

struct ReplyData {
  std::int64_t Status = 200;
  std::string Message;
  json::Any Data;
};

constexpr auto describe(json::Type<ReplyData>) {
  return json::record("ReplyData", json::field("Status", &ReplyData::Status).json("status"),
                      json::field("Message", &ReplyData::Message).json("message"),
                      json::field("Data", &ReplyData::Data).json("data"));
}

// Status 200, an empty message and no data.
ReplyData NewDefaultReplyData();

// Writes the envelope: HTTP 200, JSON content type (unless one is set), no trailing line
// feed. An envelope that cannot be encoded gives an empty body and an error in the request log.
void Reply(http::Context& c, const ReplyData& data);

// The handler skeleton: a fresh envelope, filled by `fill`, sent on every way out of it.
template <class Fill>
void with_reply(http::Context& c, Fill&& fill) {
  ReplyData reply = NewDefaultReplyData();
  std::forward<Fill>(fill)(reply);
  Reply(c, reply);
}

// Sets a failure: the status and the message; data stays as it was (null).
inline void fail(ReplyData& reply, std::int64_t status, std::string message) {
  reply.Status = status;
  reply.Message = std::move(message);
}

}  // namespace vantro::server::httpreply
