// A multipart/form-data upload as the file upload reads it: the request through the parser,
// its body kept in memory or spilled to a file, then Context::multipart_form and the sniffing
// of each file part's type.
// Input: the Content-Type value on the first line, the body after it.
// Property: the form has the same parts whether the body arrives at once, in pieces or byte by
// byte, with a known length or in chunks of the transfer coding, in memory or spilled; only a
// multipart body is spilled; file names name no folder; a file's size is its content's.
#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/content_sniff.hpp"
#include "http/media_type.hpp"
#include "http/request_body.hpp"
#include "support/chunks.hpp"
#include "support/input.hpp"
#include "support/property.hpp"
#include "support/request_reading.hpp"
#include "support/spill_directory.hpp"

namespace {

namespace http = vantro::http;
using vantro::fuzz::BodyStore;
using vantro::fuzz::require;

using FileSeen = std::tuple<std::string, std::string, std::uint64_t, std::string>;

// The form as a handler sees it, copied out of the body that holds it; or the failure text.
struct FormSeen {
  bool read = false;  // the transport handed the request to its handler
  std::string failure;
  std::map<std::string, std::vector<std::string>, std::less<>> values;
  std::map<std::string, std::vector<FileSeen>, std::less<>> files;

  friend bool operator==(const FormSeen&, const FormSeen&) = default;
};

void check_file(const http::FormFile& file) {
  require(file.filename.find('/') == std::string::npos || file.filename == "/",
          "a file name names no folder");
  require(file.size == file.content.size(), "a file's size is its content's");
  const std::string_view sniffed = vantro::detect_content_type(file.content);
  require(http::parse_media_type(sniffed).has_value(), "a sniffed type is a media type");
}

FormSeen see_form(http::Context& context) {
  FormSeen seen{.read = true, .failure = {}, .values = {}, .files = {}};
  const auto form = context.multipart_form();
  if (!form) {
    seen.failure = form.error();
    return seen;
  }
  seen.values = (*form)->values;
  for (const auto& [name, files] : (*form)->files) {
    for (const http::FormFile& file : files) {
      check_file(file);
      seen.files[name].emplace_back(file.filename, file.content_type, file.size,
                                    std::string(file.content));
    }
  }
  return seen;
}

FormSeen read_form(std::vector<std::string_view> pieces, BodyStore store) {
  auto context = vantro::fuzz::read_request(std::move(pieces), store);
  if (!context) return {};
  if (context->body().spilled()) {
    require(http::is_multipart_form(context->header("Content-Type")),
            "only a multipart body is spilled");
  }
  return see_form(*context);
}

std::string upload_request(std::string_view content_type, std::string_view body) {
  std::string request = "POST /api/files/ HTTP/1.1\r\nHost: x\r\nContent-Type: ";
  request.append(content_type);
  request.append("\r\nContent-Length: ").append(std::to_string(body.size()));
  request.append("\r\n\r\n").append(body);
  return request;
}

// The same upload with its length unknown until its end: the body in chunks of the transfer
// coding.
std::string chunked_upload_request(std::string_view content_type, std::string_view body) {
  std::string request = "POST /api/files/ HTTP/1.1\r\nHost: x\r\nContent-Type: ";
  request.append(content_type).append("\r\nTransfer-Encoding: chunked\r\n\r\n");
  for (const std::string_view chunk : vantro::fuzz::arbitrary_chunks(body, 300)) {
    request.append(fmt::format("{:x}\r\n", chunk.size())).append(chunk).append("\r\n");
  }
  return request + "0\r\n\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vantro::fuzz::use_own_spill_directory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest = vantro::fuzz::as_text(data, size);
  const std::string_view content_type = vantro::fuzz::take_line(rest);
  const std::string request = upload_request(content_type, rest);
  const FormSeen whole = read_form({request}, BodyStore::memory);
  const auto pieces = vantro::fuzz::arbitrary_chunks(request, 97);
  require(read_form(pieces, BodyStore::memory) == whole,
          "a body read in pieces gives the form of the whole");
  require(read_form(pieces, BodyStore::file) == whole,
          "a spilled body gives the form of one in memory");
  const std::string chunked = chunked_upload_request(content_type, rest);
  require(read_form({chunked}, BodyStore::memory) == whole,
          "a body in chunks of the transfer coding gives the form of one of known length");
  require(read_form(vantro::fuzz::arbitrary_chunks(chunked, 97), BodyStore::file) == whole,
          "a spilled body in chunks of the transfer coding gives the form of the whole");
  if (request.size() <= 2048) {
    require(read_form(vantro::fuzz::byte_chunks(request), BodyStore::file) == whole,
            "a spilled body read byte by byte gives the form of the whole");
  }
  return 0;
}
