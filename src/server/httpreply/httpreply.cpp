#include "server/httpreply/httpreply.hpp"

#include "common/reply_memory.hpp"
#include "json/writer.hpp"

namespace vantro::server::httpreply {

namespace {

// Room that an answer takes at least.
constexpr std::uint64_t kSmallReply = 1024;

}  // namespace

ReplyData NewDefaultReplyData() {
  return ReplyData{};
}

// The encoded text takes about as much as the values the handler read (which its reply's share
// counts), so that much room is waited for before it is built, and its text starts that large.
void Reply(http::Context& c, const ReplyData& data) {
  c.set_envelope_status(data.Status);
  ReplyShare* share = current_reply_share();
  const std::uint64_t expected_size = share ? share->bytes() + kSmallReply : kSmallReply;
  if (share) share->grow(expected_size);
  auto encoded = json::encode(data, expected_size);
  if (!encoded) {
    c.add_error(encoded.error());
    c.json(http::beast_http::status::ok, "");
    return;
  }
  if (share && encoded->capacity() > expected_size)
    share->cover(encoded->capacity() - expected_size);
  c.take_json(http::beast_http::status::ok, std::move(*encoded));
}

}  // namespace vantro::server::httpreply
