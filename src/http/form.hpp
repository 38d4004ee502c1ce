// Form bodies: multipart/form-data (RFC 7578) and application/x-www-form-urlencoded.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vantro::http {

// One file part of a multipart form.
struct FormFile {
  // The file name without any leading folders ("a/b.png" gives "b.png").
  std::string filename;
  // The part's own Content-Type; empty when the part has none.
  std::string content_type;
  std::uint64_t size = 0;
  // The part's bytes, inside the request body; valid while the request lives.
  std::string_view content;
};

struct Form {
  std::map<std::string, std::vector<std::string>, std::less<>> values;
  std::map<std::string, std::vector<FormFile>, std::less<>> files;

  // The first value or file given under `name`, or nullptr.
  const std::string* first_value(std::string_view name) const;
  const FormFile* first_file(std::string_view name) const;
};

// The boundary parameter of a multipart/form-data Content-Type. Errors:
// "request Content-Type isn't multipart/form-data", "no multipart boundary param in
// Content-Type", or the media type's syntax error.
std::expected<std::string, std::string> multipart_boundary(std::string_view content_type);

// Parses a whole multipart body. Parts without a form-data name are skipped; parts with a
// file name become files, the others values. Errors read "multipart: NextPart: EOF" (no
// first boundary), "unexpected EOF" (the body ends before the closing boundary),
// "multipart: message too large" (over the part or value limits), or name the malformed
// header.
std::expected<Form, std::string> parse_multipart(std::string_view body, std::string_view boundary);

// Parses "a=1&b=x+y&a=2" into values ("+" is a blank, %XX decoded). An invalid escape
// fails with `invalid URL escape "%zz"`.
std::expected<Form, std::string> parse_urlencoded(std::string_view body);

}  // namespace vantro::http
