// Request framing checks that the parser leaves to its user (RFC 9112 sections 3.2, 5.2
// and 6). A request that fails them cannot be framed the same way by every reader on its
// path, so it is answered 400 and its connection closed.
#pragma once

#include <boost/beast/http/message.hpp>
#include <string_view>

namespace vantro::http {

// Whether the header frames its body soundly: a Transfer-Encoding only on HTTP/1.1 and
// ending in chunked, and exactly one Host on HTTP/1.1.
bool has_sound_framing(const boost::beast::http::request_header<>& header);

// Watches the raw bytes of one request header for an obsolete folded line (a field line
// that starts with a blank), which the parser would otherwise unfold without telling.
class FoldScan {
 public:
  // Feeds the next consumed bytes of the header; bytes after its empty line are ignored.
  void feed(std::string_view bytes);
  bool folded() const { return folded_; }

 private:
  bool at_line_start_ = false;
  bool header_ended_ = false;
  bool folded_ = false;
};

}  // namespace vantro::http
