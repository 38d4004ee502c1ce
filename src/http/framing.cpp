/*
 * Checks made on a request header beyond the parser's own: has_sound_framing reads the parsed
 * fields, while FoldScan watches the raw bytes and keeps its state between calls.
 */
#include "http/framing.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/rfc7230.hpp>

namespace vantro::http {

namespace {

namespace beast_http = boost::beast::http;

// The last coding of every Transfer-Encoding line together, as the parser reads them.
bool ends_in_chunked(const beast_http::request_header<>& header) {
  // Overwritten by each coding of each line, so "gzip, chunked" passes and "chunked, gzip" fails.
  std::string_view last;
  const auto lines = header.equal_range(beast_http::field::transfer_encoding);
  for (auto line = lines.first; line != lines.second; ++line) {
    for (const auto& coding : beast_http::token_list(line->value())) last = coding;
  }
  return boost::beast::iequals(last, "chunked");
}

}  // namespace

bool has_sound_framing(const beast_http::request_header<>& header) {
  const bool http11 = header.version() >= 11;
  if (header.count(beast_http::field::transfer_encoding) > 0) {
    if (!http11 || !ends_in_chunked(header)) return false;
  }
  return !http11 || header.count(beast_http::field::host) == 1;
}

// State outlives the call, so a line break at the end of one chunk still marks the first byte of
// the next as a line start.
void FoldScan::feed(std::string_view bytes) {
  for (const char byte : bytes) {
    if (header_ended_) return;
    if (at_line_start_) {
      if (byte == ' ' || byte == '\t') folded_ = true;
      if (byte == '\r' || byte == '\n') header_ended_ = true;
    }
    at_line_start_ = byte == '\n';
  }
}

}  // namespace vantro::http
