#include "common/json_string.hpp"

#include <array>
#include <cstdint>

namespace vantro {

namespace {

constexpr std::string_view kHex = "0123456789abcdef";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

void append_unicode_escape(std::string& out, unsigned code) {
  out += "\\u00";
  out += kHex[(code >> 4) & 0xF];
  out += kHex[code & 0xF];
}

// "<", ">" and "&" are escaped so that a reply can be inlined into HTML.
bool is_html_special(unsigned char c) {
  return c == '<' || c == '>' || c == '&';
}

// Whether an ASCII byte is written as it is.
bool is_plain_ascii(unsigned char c) {
  return c >= 0x20 && c != '"' && c != '\\' && !is_html_special(c);
}

// The escape of an ASCII byte that is not written as it is.
void append_ascii_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      append_unicode_escape(out, c);
  }
}

// U+2028 or U+2029, which JavaScript does not allow unescaped in a string literal.
bool is_line_or_paragraph_separator(std::string_view sequence) {
  return sequence.size() == 3 && sequence[0] == '\xE2' && sequence[1] == '\x80' &&
         (sequence[2] == '\xA8' || sequence[2] == '\xA9');
}

// Appends the escape of U+2028 or U+2029 when `sequence` is one; tells whether it was.
bool append_separator_escape(std::string& out, std::string_view sequence) {
  if (!is_line_or_paragraph_separator(sequence)) return false;
  out += sequence[2] == '\xA8' ? "\\u2028" : "\\u2029";
  return true;
}

}  // namespace

std::size_t valid_utf8_length(std::string_view s) {
  const auto b0 = static_cast<std::uint8_t>(s[0]);
  std::size_t len = 0;
  std::uint32_t min = 0;
  std::uint32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, min = 0x80, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, min = 0x800, cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<std::uint8_t>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Bytes written as they are (most of any text) are copied a run at a time: replies carry
// kilobytes of text, and appending it byte by byte costs a tenth of such a request's CPU.
void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t run = 0;  // where the bytes not yet copied begin
  std::size_t i = 0;
  const auto copy_run = [&] { out.append(text.substr(run, i - run)); };
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (!is_plain_ascii(c)) {
        copy_run();
        append_ascii_escape(out, c);
        run = i + 1;
      }
      ++i;
      continue;
    }
    const std::size_t len = valid_utf8_length(text.substr(i));
    if (len == 0) {
      copy_run();
      out += kReplacement;
      run = ++i;
      continue;
    }
    if (is_line_or_paragraph_separator(text.substr(i, len))) {
      copy_run();
      append_separator_escape(out, text.substr(i, len));
      run = i + len;
    }
    i += len;
  }
  copy_run();
  out += '"';
}

void append_json_string_token(std::string& out, std::string_view token) {
  std::size_t run = 0;
  std::size_t i = 0;
  const auto copy_run = [&] { out.append(token.substr(run, i - run)); };
  while (i < token.size()) {
    const auto c = static_cast<unsigned char>(token[i]);
    if (c == '\\') {
      i += 2;  // an escape is kept as written, whatever follows the backslash
    } else if (is_html_special(c)) {
      copy_run();
      append_unicode_escape(out, c);
      run = ++i;
    } else if (c == 0xE2 && is_line_or_paragraph_separator(token.substr(i, 3))) {
      copy_run();
      append_separator_escape(out, token.substr(i, 3));
      run = i += 3;
    } else {
      ++i;
    }
  }
  i = token.size();
  copy_run();
}

}  // namespace vantro
