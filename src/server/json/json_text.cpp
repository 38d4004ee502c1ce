#include "server/json/json_text.hpp"

#include <fmt/format.h>

#include <boost/json/basic_parser_impl.hpp>
#include <charconv>

#include "common/json_string.hpp"

namespace vantro::server::json {

namespace {

// The parser recurses once per level of nesting, so a hostile body could exhaust a worker's
// stack; no request of this service comes near this depth.
constexpr std::size_t kMaxDepth = 1000;

using boost::json::error_code;
using ParserText = boost::json::string_view;

// Parser events are ignored, except that the text of strings is collected when asked for.
class SyntaxHandler {
 public:
  static constexpr std::size_t max_array_size = -1;
  static constexpr std::size_t max_object_size = -1;
  static constexpr std::size_t max_string_size = -1;
  static constexpr std::size_t max_key_size = -1;

  explicit SyntaxHandler(std::string* strings) : strings_(strings) {}

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_array_begin(error_code&) { return true; }
  bool on_array_end(std::size_t, error_code&) { return true; }
  bool on_object_begin(error_code&) { return true; }
  bool on_object_end(std::size_t, error_code&) { return true; }
  bool on_string_part(ParserText s, std::size_t, error_code&) { return collect(s); }
  bool on_string(ParserText s, std::size_t, error_code&) { return collect(s); }
  bool on_key_part(ParserText, std::size_t, error_code&) { return true; }
  bool on_key(ParserText, std::size_t, error_code&) { return true; }
  bool on_number_part(ParserText, error_code&) { return true; }
  bool on_int64(std::int64_t, ParserText, error_code&) { return true; }
  bool on_uint64(std::uint64_t, ParserText, error_code&) { return true; }
  bool on_double(double, ParserText, error_code&) { return true; }
  bool on_bool(bool, error_code&) { return true; }
  bool on_null(error_code&) { return true; }
  bool on_comment_part(ParserText, error_code&) { return true; }
  bool on_comment(ParserText, error_code&) { return true; }

 private:
  bool collect(ParserText s) {
    if (strings_ != nullptr) strings_->append(s.data(), s.size());
    return true;
  }

  std::string* strings_;
};

using SyntaxParser = boost::json::basic_parser<SyntaxHandler>;

// Bodies are read with invalid UTF-8 allowed, as strings replace it later; texts that the
// writer passes on must be valid.
boost::json::parse_options parse_options(bool allow_invalid_utf8) {
  boost::json::parse_options options;
  options.max_depth = kMaxDepth;
  options.allow_invalid_utf8 = allow_invalid_utf8;
  return options;
}

struct WholeParse {
  std::size_t consumed = 0;
  error_code error;
};

// Parses `text` as a complete value; what follows the value is left unread.
WholeParse parse_whole(std::string_view text, bool allow_invalid_utf8, std::string* strings) {
  SyntaxParser parser(parse_options(allow_invalid_utf8), strings);
  WholeParse result;
  result.consumed = parser.write_some(false, text.data(), text.size(), result.error);
  return result;
}

std::string syntax_error(const error_code& error, std::size_t offset) {
  return fmt::format("json: {} at offset {}", error.message(), offset);
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skip_space(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_space(text[pos])) ++pos;
  return pos;
}

std::string_view trim(std::string_view text) {
  const std::size_t begin = skip_space(text, 0);
  std::size_t end = text.size();
  while (end > begin && is_space(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// The walkers below run on text the parser has accepted, so they need no checks of their own.

// Index just past the string token whose opening quote is at `pos`.
std::size_t string_end(std::string_view text, std::size_t pos) {
  for (std::size_t i = pos + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return text.size();
}

std::size_t container_end(std::string_view text, std::size_t pos) {
  std::size_t depth = 0;
  for (std::size_t i = pos; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      i = string_end(text, i) - 1;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return i + 1;
    }
  }
  return text.size();
}

// Index just past the value that starts at `pos`.
std::size_t value_end(std::string_view text, std::size_t pos) {
  const char c = text[pos];
  if (c == '"') return string_end(text, pos);
  if (c == '{' || c == '[') return container_end(text, pos);
  while (pos < text.size() && !is_space(text[pos]) && text[pos] != ',' && text[pos] != ']' &&
         text[pos] != '}') {
    ++pos;
  }
  return pos;
}

// Visits the values of an array, or the key and value tokens of an object, in order.
template <class Visit>
void for_each_item(std::string_view container, bool with_keys, Visit&& visit) {
  std::size_t pos = skip_space(container, 1);
  while (pos < container.size() && container[pos] != ']' && container[pos] != '}') {
    std::string_view key;
    if (with_keys) {
      const std::size_t key_end = string_end(container, pos);
      key = container.substr(pos, key_end - pos);
      pos = skip_space(container, skip_space(container, key_end) + 1);  // past the colon
    }
    const std::size_t end = value_end(container, pos);
    visit(key, container.substr(pos, end - pos));
    pos = skip_space(container, end);
    if (pos < container.size() && container[pos] == ',') pos = skip_space(container, pos + 1);
  }
}

void append_escaped_in_string(std::string& out, std::string_view text, std::size_t& i) {
  const char c = text[i];
  if (c == '<') {
    out += "\\u003c";
  } else if (c == '>') {
    out += "\\u003e";
  } else if (c == '&') {
    out += "\\u0026";
  } else if (text.substr(i, 3) == "\xE2\x80\xA8") {
    out += "\\u2028";
    i += 2;
  } else if (text.substr(i, 3) == "\xE2\x80\xA9") {
    out += "\\u2029";
    i += 2;
  } else {
    out += c;
  }
}

// The code unit of a \uXXXX escape at `pos` (the backslash), or nothing.
std::optional<unsigned> unicode_escape(std::string_view text, std::size_t pos) {
  if (text.substr(pos, 2) != "\\u" || pos + 6 > text.size()) return std::nullopt;
  const char* digits = text.data() + pos + 2;
  unsigned unit = 0;
  const auto [end, error] = std::from_chars(digits, digits + 4, unit, 16);
  if (error != std::errc{} || end != digits + 4) return std::nullopt;
  return unit;
}

bool is_leading_surrogate(unsigned unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_trailing_surrogate(unsigned unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::optional<std::string> mend_lone_surrogates(std::string_view text) {
  std::optional<std::string> mended;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') in_string = !in_string;
    if (!in_string || text[i] != '\\') continue;
    const auto unit = unicode_escape(text, i);
    if (!unit) {
      ++i;  // a short escape such as \" or \\ (or a broken one the parser refuses)
      continue;
    }
    const bool paired = is_leading_surrogate(*unit) && [&] {
      const auto next = unicode_escape(text, i + 6);
      return next && is_trailing_surrogate(*next);
    }();
    if (paired) {
      i += 11;
      continue;
    }
    if (is_leading_surrogate(*unit) || is_trailing_surrogate(*unit)) {
      if (!mended) mended.emplace(text);
      mended->replace(i, 6, "\\ufffd");
    }
    i += 5;
  }
  return mended;
}

std::string_view kind_name(JsonKind kind) {
  switch (kind) {
    case JsonKind::object:
      return "object";
    case JsonKind::array:
      return "array";
    case JsonKind::string:
      return "string";
    case JsonKind::number:
      return "number";
    case JsonKind::boolean:
      return "bool";
    case JsonKind::null:
      return "null";
  }
  return "value";
}

std::expected<std::string_view, std::string> first_json_value(std::string_view body) {
  if (skip_space(body, 0) == body.size()) return std::unexpected("EOF");
  SyntaxParser parser(parse_options(true), nullptr);
  error_code error;
  std::size_t consumed = parser.write_some(true, body.data(), body.size(), error);
  if (error) return std::unexpected(syntax_error(error, consumed));
  if (!parser.done()) {
    // The body ended before the parser saw the value end; only a number that runs to the
    // last byte is complete then.
    parser.write_some(false, body.data() + body.size(), 0, error);
    if (error || !parser.done()) return std::unexpected("unexpected EOF");
    consumed = body.size();
  }
  return trim(body.substr(0, consumed));
}

JsonKind kind_of(std::string_view value) {
  switch (value.front()) {
    case '{':
      return JsonKind::object;
    case '[':
      return JsonKind::array;
    case '"':
      return JsonKind::string;
    case 't':
    case 'f':
      return JsonKind::boolean;
    case 'n':
      return JsonKind::null;
    default:
      return JsonKind::number;
  }
}

std::vector<JsonMember> object_members(std::string_view object) {
  std::vector<JsonMember> members;
  for_each_item(object, true, [&](std::string_view key, std::string_view value) {
    members.push_back({string_value(key), value});
  });
  return members;
}

std::vector<std::string_view> array_elements(std::string_view array) {
  std::vector<std::string_view> elements;
  for_each_item(array, false,
                [&](std::string_view, std::string_view value) { elements.push_back(value); });
  return elements;
}

std::string string_value(std::string_view token) {
  std::string text;
  if (!parse_whole(token, false, &text).error) return text;
  // Invalid UTF-8: read it leniently, let the writer's escaping turn each bad byte into
  // U+FFFD, and read that back.
  text.clear();
  parse_whole(token, true, &text);
  std::string quoted;
  append_json_string(quoted, text);
  std::string clean;
  parse_whole(quoted, false, &clean);
  return clean;
}

std::expected<void, std::string> append_compact_json(std::string& out, std::string_view text) {
  const WholeParse parse = parse_whole(text, false, nullptr);
  if (parse.error) return std::unexpected(syntax_error(parse.error, parse.consumed));
  if (skip_space(text, parse.consumed) != text.size()) {
    return std::unexpected(fmt::format("json: extra data at offset {}", parse.consumed));
  }
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      if (!is_space(c)) out += c;
      in_string = c == '"';
    } else if (c == '\\') {
      out += text.substr(i, 2);
      ++i;
    } else {
      append_escaped_in_string(out, text, i);
      in_string = c != '"';
    }
  }
  return {};
}

}  // namespace vantro::server::json
