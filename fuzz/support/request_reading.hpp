// A whole request read as a connection reads it, head then body, into the context a handler
// gets: the parser under the transport's limits, the body counted against a budget and
// spilled to a file the way the transport spills it.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/body_budget.hpp"
#include "http/context.hpp"
#include "http/limits.hpp"
#include "http/request_body.hpp"
#include "http/request_target.hpp"
#include "support/piece_stream.hpp"

namespace vantro::fuzz {

// Where a body is kept: in memory while it fits, or in its file from its first byte (a
// budget without memory room sends a multipart body there).
enum class BodyStore { memory, file };

inline http::BodyBudget& budget_for(BodyStore store) {
  static http::BodyBudget with_memory(http::kMaxBodiesInMemory, http::kMaxSpilledBodies);
  static http::BodyBudget files_only(0, http::kMaxSpilledBodies);
  return store == BodyStore::memory ? with_memory : files_only;
}

// The context of a request whose head and body were read whole; nothing when the transport
// would not hand it to a handler (a malformed head, a body over its limit or cut short).
inline std::optional<http::Context> read_request(std::vector<std::string_view> pieces,
                                                 BodyStore store) {
  namespace beast = boost::beast;
  PieceStream stream(std::move(pieces));
  beast::flat_buffer buffer;
  beast::http::request_parser<http::SpooledBody> parser;
  parser.header_limit(http::kMaxHeaderBytes);
  parser.body_limit(boost::none);
  beast::error_code error;
  beast::http::read_header(stream, buffer, parser, error);
  if (error) return std::nullopt;
  const auto target = http::parse_request_target(parser.get().target());
  if (!target) return std::nullopt;
  const bool multipart = http::is_multipart_form(parser.get()[beast::http::field::content_type]);
  const std::uint64_t limit = multipart ? http::kMaxMultipartBody : http::kMaxPlainBody;
  if (parser.content_length().value_or(0) > limit) return std::nullopt;
  if (!parser.is_done()) {
    parser.body_limit(limit);
    http::RequestBody& body = parser.get().body();
    // Only a multipart body may spill; any other is read in memory whatever the store.
    body.attach(budget_for(multipart ? store : BodyStore::memory));
    if (multipart) body.allow_spill();
    // A body of unknown length gets room a read ahead, as the transport gives it.
    if (!body.make_room(parser.content_length().value_or(http::kBodyReadBuffer))) {
      return std::nullopt;
    }
    beast::http::read(stream, buffer, parser, error);
    if (error) return std::nullopt;
  }
  return std::optional<http::Context>(std::in_place, parser.release(),
                                      http::Peer{.endpoint = {}, .tls = false, .ip = "192.0.2.1"},
                                      target->path, target->raw_query);
}

}  // namespace vantro::fuzz
