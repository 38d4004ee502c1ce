#include "server/httpreply/httpreply.hpp"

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
  c.json(http::beast_http::status::ok, *encoded);
}

}  // namespace vantro::server::httpreply
