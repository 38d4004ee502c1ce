/*
 * Turns a request body into named values and files. For multipart, multipart_boundary takes the
 * separator from the content type, and parse_multipart moves one MultipartScanner over the body:
 * past the preamble once, then through headers and content in turn until the closing boundary. The
 * scanner keeps its position and line ending between calls, so they must come in that order. An
 * error at any step drops what was read so far and returns a text instead of a form.
 */
#include "http/form.hpp"

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <cctype>
#include <optional>
#include <utility>

#include "common/urlencoded.hpp"
#include "http/limits.hpp"
#include "http/media_type.hpp"

namespace vantro::http {

namespace {

constexpr std::string_view kNotMultipart = "request Content-Type isn't multipart/form-data";
constexpr std::string_view kTooLarge = "multipart: message too large";
constexpr std::string_view kUnexpectedEof = "unexpected EOF";

// The multipart body as a sequence of lines ending in CRLF or, from senders that break the
// rules, in a bare LF (decided by the first boundary line).
class MultipartScanner {
 public:
  MultipartScanner(std::string_view body, std::string_view boundary)
      : body_(body), dash_boundary_("--" + std::string(boundary)) {}

  // Moves past the preamble and the first boundary line. False when there is none.
  bool skip_preamble(bool& closed) {
    for (std::size_t pos = 0; pos < body_.size();) {
      const std::size_t end = body_.find('\n', pos);
      const std::string_view line = body_.substr(pos, end == npos ? npos : end - pos + 1);
      if (line.starts_with(dash_boundary_)) {
        const std::string_view rest = line.substr(dash_boundary_.size());
        // The first boundary is already the closing one, as in a body of "--b--" for boundary "b":
        // this succeeds and the form is empty.
        if (rest.starts_with("--")) return closed = true;
        // A line that merely begins like the boundary, such as "--bx", fails this test and is
        // skipped as preamble.
        if (ends_boundary_line(rest)) {
          pos_ = pos + line.size();
          return true;
        }
      }
      if (end == npos) break;
      pos = end + 1;
    }
    return false;
  }

  // The header lines of the next part, up to and without the blank line.
  std::expected<std::string_view, std::string> header_block() {
    const std::string blank = newline_ + newline_;
    if (body_.substr(pos_).starts_with(newline_)) {  // a part without headers
      pos_ += newline_.size();
      return std::string_view{};
    }
    const std::size_t end = body_.find(blank, pos_);
    if (end == npos) {
      // No blank line follows. If more than the header limit is left, the headers are too large;
      // otherwise the body was cut short.
      return std::unexpected(
          std::string(body_.size() - pos_ > kMaxPartHeaderBytes ? kTooLarge : kUnexpectedEof));
    }
    if (end - pos_ > kMaxPartHeaderBytes) return std::unexpected(std::string(kTooLarge));
    // The last header line keeps its line end, and the position moves past the blank line. For "A:
    // 1\r\n\r\nxyz" the block is 6 bytes long and the content starts at 8.
    const std::string_view block = body_.substr(pos_, end + newline_.size() - pos_);
    pos_ = end + blank.size();
    return block;
  }

  // The part's content up to the next boundary; sets `closed` at the final boundary.
  std::expected<std::string_view, std::string> content(bool& closed) {
    const std::size_t start = pos_;
    // A boundary right at the start is an empty part whose delimiter shares the blank line.
    if (auto after = boundary_at(start)) return finish_content(start, start, *after, closed);
    // The line end before a boundary belongs to the delimiter, so "xyz\r\n--b--" yields the
    // content "xyz".
    const std::string delimiter = newline_ + dash_boundary_;
    for (std::size_t at = body_.find(delimiter, start); at != npos;
         at = body_.find(delimiter, at + 1)) {
      // The content may hold text that only starts like the delimiter; the search then goes on one
      // byte further.
      if (auto after = boundary_at(at + newline_.size())) {
        return finish_content(start, at, *after, closed);
      }
    }
    // Without a closing or following boundary the part was cut off, so its bytes are refused
    // rather than returned as content.
    return std::unexpected(std::string(kUnexpectedEof));
  }

  const std::string& newline() const { return newline_; }

 private:
  static constexpr std::size_t npos = std::string_view::npos;

  // After the first "--boundary": blanks, then the line end, which decides CRLF or LF.
  bool ends_boundary_line(std::string_view rest) {
    // With no other character left, find_first_not_of gives npos, and min turns that into removing
    // the whole rest.
    rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
    // CRLF is the default, so only a bare LF has to be recorded; all later searches use this line
    // ending.
    if (rest == "\n") newline_ = "\n";
    return rest == "\r\n" || rest == "\n";
  }

  // When a delimiter starts at `at`: where the next part begins, or npos for the final one.
  std::optional<std::size_t> boundary_at(std::size_t at) const {
    // `at` may equal the body's size, which gives an empty view, but never exceeds it, as substr
    // would throw.
    const std::string_view rest = body_.substr(at);
    if (!rest.starts_with(dash_boundary_)) return std::nullopt;
    std::string_view tail = rest.substr(dash_boundary_.size());
    if (tail.starts_with("--")) return npos;
    const std::size_t blanks = tail.find_first_not_of(" \t");
    // The body ends right after the boundary text or its blanks, with no line end, so this is no
    // delimiter.
    if (blanks == npos) return std::nullopt;
    tail.remove_prefix(blanks);
    if (!tail.starts_with(newline_)) return std::nullopt;
    // For boundary "b" at 0 in "--b \r\n" this is 0 + 3 + 1 + 2 = 6, the first byte of the next
    // part.
    return at + dash_boundary_.size() + blanks + newline_.size();
  }

  std::string_view finish_content(std::size_t start, std::size_t end, std::size_t next,
                                  bool& closed) {
    closed = next == npos;
    // After the final boundary, whatever follows is ignored.
    pos_ = closed ? body_.size() : next;
    return body_.substr(start, end - start);
  }

  std::string_view body_;
  std::string dash_boundary_;
  std::string newline_ = "\r\n";
  std::size_t pos_ = 0;
};

struct PartHeaders {
  std::string disposition;
  std::string content_type;
};

// Folded lines continue the previous field; names compare without case.
PartHeaders read_part_headers(std::string_view block, const std::string& newline) {
  PartHeaders headers;
  // The kept field that a folded line extends. It is null after a field that isn't kept, so the
  // folded lines of that one are dropped too.
  std::string* last = nullptr;
  while (!block.empty()) {
    const std::size_t end = block.find(newline);
    std::string_view line = block.substr(0, end);
    block.remove_prefix(end == std::string_view::npos ? block.size() : end + newline.size());
    // Lines split at a bare LF can still end in CR, which must not become part of the value.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      // A continuation of nothing but blanks adds only blanks, which end no value.
      const std::size_t text = line.find_first_not_of(" \t");
      // The fold becomes one space: "form-data;" followed by a line with a tab and name="a" reads
      // as form-data; name="a".
      if (last && text != std::string_view::npos) last->append(" ").append(line.substr(text));
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
    last = nullptr;
    // The first non-empty value of a repeated field is kept, and later ones are ignored.
    if (boost::beast::iequals(name, "Content-Disposition") && headers.disposition.empty()) {
      last = &headers.disposition;
    } else if (boost::beast::iequals(name, "Content-Type") && headers.content_type.empty()) {
      last = &headers.content_type;
    }
    if (last) last->assign(value);
  }
  return headers;
}

// "a/b/c.png" gives "c.png", so a sender cannot name folders.
std::string base_name(std::string_view filename) {
  while (filename.size() > 1 && filename.back() == '/') filename.remove_suffix(1);
  // A name made only of slashes has been cut to one, and the split below would turn it into an
  // empty string.
  if (filename == "/") return "/";
  const std::size_t slash = filename.rfind('/');
  return std::string(slash == std::string_view::npos ? filename : filename.substr(slash + 1));
}

struct PartNames {
  std::string name;
  std::string filename;
};

// Only "form-data" parts have names; a malformed disposition names nothing.
PartNames names_of(const PartHeaders& headers) {
  // A disposition has the same shape as a media type, a word followed by parameters, so the same
  // parser reads it.
  const auto disposition = parse_media_type(headers.disposition);
  if (!disposition || disposition->type != "form-data") return {};
  PartNames names;
  if (auto name = disposition->params.find("name"); name != disposition->params.end()) {
    names.name = name->second;
  }
  if (auto file = disposition->params.find("filename"); file != disposition->params.end()) {
    // An empty filename counts as none, so parse_multipart stores such a part as a value, not as a
    // file.
    if (!file->second.empty()) names.filename = base_name(file->second);
  }
  return names;
}

}  // namespace

// Null covers both an unknown name and a name with an empty list. The pointer leads into the form
// and ends with it.
const std::string* Form::first_value(std::string_view name) const {
  const auto found = values.find(name);
  return found == values.end() || found->second.empty() ? nullptr : &found->second.front();
}

const FormFile* Form::first_file(std::string_view name) const {
  const auto found = files.find(name);
  return found == files.end() || found->second.empty() ? nullptr : &found->second.front();
}

std::expected<std::string, std::string> multipart_boundary(std::string_view content_type) {
  const auto media = parse_media_type(content_type);
  if (!media || media->type != "multipart/form-data") {
    return std::unexpected(std::string(kNotMultipart));
  }
  const auto boundary = media->params.find("boundary");
  // With an empty boundary the scanner would look for a bare "--", which ordinary content can
  // contain, so it is refused.
  if (boundary == media->params.end() || boundary->second.empty()) {
    return std::unexpected("no multipart boundary param in Content-Type");
  }
  return boundary->second;
}

std::expected<Form, std::string> parse_multipart(std::string_view body, std::string_view boundary) {
  MultipartScanner scanner(body, boundary);
  Form form;
  bool closed = false;
  if (!scanner.skip_preamble(closed)) return std::unexpected("multipart: NextPart: EOF");
  std::uint64_t value_bytes = 0;
  for (std::size_t parts = 0; !closed; ++parts) {
    // Reached only while another part is still to come, so a form of exactly kMaxFormParts parts
    // passes. Parts without a name count as well.
    if (parts == kMaxFormParts) return std::unexpected(std::string(kTooLarge));
    const auto block = scanner.header_block();
    if (!block) return std::unexpected(block.error());
    // Read even for a part that is dropped below, because this call moves the scanner on and sets
    // `closed`. The part that sets it is still stored before the loop ends.
    const auto content = scanner.content(closed);
    if (!content) return std::unexpected(content.error());
    const PartHeaders headers = read_part_headers(*block, scanner.newline());
    PartNames names = names_of(headers);
    if (names.name.empty()) continue;
    if (names.filename.empty()) {
      // The limit is on the sum over all plain values, not on each one; the content of files isn't
      // counted here.
      value_bytes += content->size();
      if (value_bytes > kMaxFormValueBytes) return std::unexpected(std::string(kTooLarge));
      // Values that share a name are kept in the order they were sent, so first_value returns the
      // earliest.
      form.values[names.name].emplace_back(*content);
      continue;
    }
    form.files[names.name].push_back(FormFile{.filename = std::move(names.filename),
                                              .content_type = headers.content_type,
                                              .size = content->size(),
                                              .content = *content});
  }
  return form;
}

std::expected<Form, std::string> parse_urlencoded(std::string_view body) {
  Form form;
  // The pairs are read straight into the form's values; on an error the partly filled form is
  // discarded.
  if (auto read = read_urlencoded(body, form.values); !read) return std::unexpected(read.error());
  return form;
}

}  // namespace vantro::http
