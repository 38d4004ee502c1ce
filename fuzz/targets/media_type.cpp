// Content-Type and Content-Disposition: the media type reader (with RFC 2231 values), the
// multipart boundary and form checks the transport and the form reader make, the sniffing of
// an upload's type, and the Content-Disposition of a download.
// Properties: a media type that reads, written again with quoted values, reads the same; a
// boundary is only found in a multipart/form-data type; the sniffed type depends on the first
// kSniffLength bytes only and is a media type; a download's Content-Disposition holds no
// control character and keeps every other byte of the name.
#include "http/media_type.hpp"

#include <cstdint>
#include <string>

#include "common/content_sniff.hpp"
#include "http/form.hpp"
#include "http/request_body.hpp"
#include "server/file/attachment_disposition.hpp"
#include "support/input.hpp"
#include "support/percent_escaped.hpp"
#include "support/property.hpp"

namespace {

namespace http = vantro::http;
using vantro::fuzz::percent_escaped;
using vantro::fuzz::require;

// A quoted value as the reader takes it: a backslash before the quote and the backslash.
std::string quoted(std::string_view value) {
  std::string out = "\"";
  for (const char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

// A name that ends in "*" can only have come from an extended value ("name**=..."), and
// only reads again as one.
std::string written(const http::MediaType& media) {
  std::string out = media.type;
  for (const auto& [name, value] : media.params) {
    out += "; " + name;
    out += name.ends_with('*') ? "*=UTF-8''" + percent_escaped(value) : "=" + quoted(value);
  }
  return out;
}

void check_media_type(std::string_view text) {
  const auto media = http::parse_media_type(text);
  const bool multipart = http::is_multipart_form(text);
  require(multipart == (media && media->type == "multipart/form-data"),
          "a multipart form is a media type of that name");
  const auto boundary = http::multipart_boundary(text);
  require(!boundary || (multipart && !boundary->empty()), "only a multipart form has a boundary");
  if (!media) return;
  const auto again = http::parse_media_type(written(*media));
  require(again.has_value(), "a media type written again reads");
  require(again->type == media->type && again->params == media->params,
          "a media type written again reads the same");
}

void check_sniffing(std::string_view bytes) {
  const std::string_view type = vantro::detect_content_type(bytes);
  require(type == vantro::detect_content_type(bytes.substr(0, vantro::kSniffLength)),
          "only the first bytes are sniffed");
  require(http::parse_media_type(type).has_value(), "a sniffed type is a media type");
}

void check_disposition(std::string_view file_name) {
  const std::string value = vantro::server::file::attachment_disposition(file_name);
  constexpr std::string_view kPrefix = "attachment;filename=";
  require(value.starts_with(kPrefix), "a download is an attachment");
  std::string kept;
  for (const char c : file_name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) kept += c;
  }
  require(value.substr(kPrefix.size()) == kept, "every byte but control characters is kept");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest = vantro::fuzz::as_text(data, size);
  const std::string_view all = rest;
  check_media_type(vantro::fuzz::take_line(rest));
  check_sniffing(all);
  check_disposition(all);
  return 0;
}
