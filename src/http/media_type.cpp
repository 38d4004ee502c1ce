/*
 * Parses a media type and its parameters in one pass from left to right. The text before the first
 * semicolon goes to parse_base_type, and parse_media_type loops over the rest. The small helpers
 * share a string_view as cursor and cut what they have read off its front, so their order of calls
 * matters. Extended values are held apart and merged last.
 */
#include "http/media_type.hpp"

#include <boost/url/pct_string_view.hpp>
#include <cctype>
#include <optional>

namespace vantro::http {

namespace {

bool is_tspecial(char c) {
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos;
}

// Blanks, control characters and bytes from 0x7F up end a token, so non-ASCII text is only
// accepted inside quotes.
bool is_token_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7F && !is_tspecial(c);
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast matters: std::tolower is undefined for negative values other than EOF, which a plain
  // char above 0x7F may be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

void skip_blanks(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

// May return an empty token and leave the text as it was; callers must check for that.
std::string_view take_token(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && is_token_char(text[n])) ++n;
  const std::string_view token = text.substr(0, n);
  text.remove_prefix(n);
  return token;
}

// A quoted string: a backslash before a special character stands for that character,
// any other backslash is kept (browsers send Windows paths unescaped).
std::optional<std::string> take_quoted(std::string_view& text) {
  std::string value;
  // Starts at 1 to pass the opening quote. The cursor moves only once the closing quote is found.
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      text.remove_prefix(i + 1);
      return value;
    }
    // "C:\dir" keeps its backslash because 'd' is not special, while \" gives a bare quote and
    // does not end the value.
    if (c == '\\' && i + 1 < text.size() && is_tspecial(text[i + 1])) {
      value.push_back(text[++i]);
    } else {
      value.push_back(c);
    }
  }
  return std::nullopt;
}

std::optional<std::string> take_value(std::string_view& text) {
  if (text.starts_with('"')) return take_quoted(text);
  const std::string_view token = take_token(text);
  // A bare value can't be empty, but a quoted "" is a valid empty one.
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

// "UTF-8''%E4%BD%A0.png" gives the decoded text; other charsets are not decoded.
std::optional<std::string> decode_extended_value(std::string_view value) {
  const std::size_t first = value.find('\'');
  // Without a first quote, first + 1 wraps to 0, which is harmless as the next line rejects that
  // case. Text between the two quotes, a language tag, is ignored.
  const std::size_t second = value.find('\'', first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) return std::nullopt;
  const std::string charset = lower(value.substr(0, first));
  if (charset != "utf-8" && charset != "us-ascii") return std::nullopt;
  const auto escaped = boost::urls::make_pct_string_view(value.substr(second + 1));
  if (!escaped) return std::nullopt;
  return escaped->decode();
}

std::expected<std::string, std::string> parse_base_type(std::string_view base) {
  skip_blanks(base);
  const std::string_view type = take_token(base);
  if (type.empty()) return std::unexpected("mime: no media type");
  skip_blanks(base);
  // A type without a slash is accepted, as Content-Disposition needs for "form-data".
  if (base.empty()) return lower(type);
  if (!base.starts_with('/')) return std::unexpected("mime: expected slash after first token");
  base.remove_prefix(1);
  const std::string_view subtype = take_token(base);
  skip_blanks(base);
  // Rejects "text/" as well as leftovers such as "text/plain x".
  if (subtype.empty() || !base.empty()) {
    return std::unexpected("mime: expected token after slash");
  }
  return lower(type) + "/" + lower(subtype);
}

}  // namespace

std::expected<MediaType, std::string> parse_media_type(std::string_view text) {
  const std::size_t semicolon = text.find(';');
  auto type = parse_base_type(text.substr(0, semicolon));
  if (!type) return std::unexpected(type.error());
  MediaType media{.type = std::move(*type), .params = {}};
  // "name*" values win over plain "name" ones, whatever their order.
  std::map<std::string, std::string, std::less<>> extended;
  // Keeps the semicolon, so each round of the loop can expect one before its parameter.
  std::string_view rest =
      semicolon == std::string_view::npos ? std::string_view{} : text.substr(semicolon);
  while (true) {
    skip_blanks(rest);
    if (rest.empty()) break;
    if (!rest.starts_with(';')) return std::unexpected("mime: invalid media parameter");
    rest.remove_prefix(1);
    skip_blanks(rest);
    if (rest.empty()) break;  // a trailing semicolon
    std::string name = lower(take_token(rest));
    skip_blanks(rest);
    if (name.empty() || !rest.starts_with('=')) {
      return std::unexpected("mime: invalid media parameter");
    }
    rest.remove_prefix(1);
    skip_blanks(rest);
    auto value = take_value(rest);
    if (!value) return std::unexpected("mime: invalid media parameter");
    if (name.ends_with('*')) {
      name.pop_back();
      if (name.empty()) continue;  // "*=...", an extended value of no parameter
      // A value that can't be decoded is dropped without an error, leaving any plain parameter of
      // that name in force.
      if (auto decoded = decode_extended_value(*value)) {
        extended.insert_or_assign(std::move(name), std::move(*decoded));
      }
      continue;
    }
    // Names are already in lower case, so "a=1; A=2" counts as a duplicate. Repeated extended
    // names don't fail; the last decoded one wins.
    if (!media.params.emplace(std::move(name), std::move(*value)).second) {
      return std::unexpected("mime: duplicate parameter name");
    }
  }
  for (auto& [name, value] : extended) media.params.insert_or_assign(name, std::move(value));
  return media;
}

}  // namespace vantro::http
