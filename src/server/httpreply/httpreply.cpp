#include "server/httpreply/httpreply.hpp"

#include "common/reply_memory.hpp"
#include "json/writer.hpp"

namespace vantro::server::httpreply {

ReplyData NewDefaultReplyData() {
  return ReplyData{};
}

void Reply(http::Context& c, const ReplyData& data) {
  auto encoded = json::encode(data);
  if (!encoded) {
    c.add_error(encoded.error());
    c.json(http::beast_http::status::ok, "");
    return;
  }
  count_reply_bytes(encoded->size());
  c.take_json(http::beast_http::status::ok, std::move(*encoded));
}

}  // namespace vantro::server::httpreply
