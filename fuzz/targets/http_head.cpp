// The request head as a connection reads it: Beast's parser under the header limit, fed
// through the fold-checking read buffer, then the request target, the framing checks and the
// header lookups the engine makes before any route runs.
// Property: a head that is accepted reads the same whether it arrives at once, byte by byte, or
// in pieces, and is accepted however it arrives. (A malformed head is refused either way, but
// not always with the same error: the parser looks for the end of a head that came in pieces
// before it reads its fields again, so a trickled head that never ends fails as cut short.)
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/context.hpp"
#include "http/framing.hpp"
#include "http/header_read_buffer.hpp"
#include "http/limits.hpp"
#include "http/request_target.hpp"
#include "support/chunks.hpp"
#include "support/input.hpp"
#include "support/piece_stream.hpp"
#include "support/property.hpp"

namespace {

namespace beast = boost::beast;
namespace http = vantro::http;
using vantro::fuzz::require;

// Everything the connection and the engine take from a head.
struct HeadReading {
  beast::error_code error;
  bool folded = false;
  std::string method, target;
  unsigned version = 0;
  std::vector<std::pair<std::string, std::string>> fields;
  std::optional<std::uint64_t> content_length;
  bool sound_framing = false, multipart = false, keep_alive = false;
  std::optional<std::string> path, raw_query;
  std::string client_ip;

  friend bool operator==(const HeadReading&, const HeadReading&) = default;
};

// What a target that was read stands for; checks that its query is the text after "?".
void read_target(std::string_view target, HeadReading& out) {
  const auto parsed = http::parse_request_target(target);
  if (!parsed) return;
  const std::size_t question = target.find('?');
  require(
      parsed->raw_query == (question == std::string_view::npos ? "" : target.substr(question + 1)),
      "the raw query is the text after the first question mark");
  require(parsed->path.size() <= parsed->raw_path.size(), "decoding never lengthens the path");
  out.path = parsed->path;
  out.raw_query = parsed->raw_query;
}

// The engine's view of the head: a context made from it, as the connection makes one.
void read_context(beast::http::request_parser<http::SpooledBody>& parser, HeadReading& out) {
  const auto& header = parser.get();
  out.sound_framing = http::has_sound_framing(header);
  out.multipart = http::is_multipart_form(header[beast::http::field::content_type]);
  out.keep_alive = header.keep_alive();
  http::Context context(http::Request(header.base()),
                        http::Peer{.endpoint = {}, .tls = false, .ip = "192.0.2.1"},
                        out.path.value_or(""), out.raw_query.value_or(""));
  out.client_ip = context.client_ip();
  require(!out.client_ip.empty(), "a client address is always found");
  for (const char c : out.client_ip) {
    require(std::isxdigit(static_cast<unsigned char>(c)) || c == '.' || c == ':',
            "the client address is only an address");
  }
}

HeadReading read_head(std::vector<std::string_view> pieces) {
  vantro::fuzz::PieceStream stream(std::move(pieces));
  beast::flat_buffer buffer;
  http::detail::HeaderReadBuffer header_buffer(buffer);
  beast::http::request_parser<http::SpooledBody> parser;
  parser.header_limit(http::kMaxHeaderBytes);
  parser.body_limit(boost::none);
  header_buffer.start_header();
  HeadReading out;
  beast::http::read_header(stream, header_buffer, parser, out.error);
  out.folded = header_buffer.folded();
  if (out.error) return out;
  const auto& header = parser.get();
  out.method = header.method_string();
  out.target = header.target();
  out.version = header.version();
  for (const auto& field : header) out.fields.emplace_back(field.name_string(), field.value());
  if (const auto length = parser.content_length()) out.content_length = *length;
  read_target(out.target, out);
  read_context(parser, out);
  return out;
}

bool same_reading(const HeadReading& a, const HeadReading& b) {
  if (a.error && b.error) return true;  // refused both times
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = vantro::fuzz::as_text(data, size);
  const HeadReading whole = read_head({bytes});
  require(same_reading(read_head(vantro::fuzz::arbitrary_chunks(bytes, 64)), whole),
          "a head read in pieces reads as the whole");
  if (size <= 4096) {
    require(same_reading(read_head(vantro::fuzz::byte_chunks(bytes)), whole),
            "a head read byte by byte reads as the whole");
  }
  return 0;
}
