#include "json/json_string.hpp"

#include <array>
#include <cstdint>
#include <cstring>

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
constexpr bool is_html_special(unsigned char c) {
  return c == '<' || c == '>' || c == '&';
}

// Whether an ASCII byte is written as it is.
constexpr bool is_plain_ascii(unsigned char c) {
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

// The ASCII bytes written as they are; every other byte needs a look.
constexpr auto kWrittenAsIs = [] {
  std::array<bool, 256> table{};
  for (unsigned c = 0; c < 0x80; ++c) table[c] = is_plain_ascii(static_cast<unsigned char>(c));
  return table;
}();

// What a lead byte allows: the sequence's length and the range of its second byte (the
// later bytes are always 80..BF). The ranges leave out overlong forms, surrogates and code
// points past U+10FFFF, as Unicode's table of well-formed sequences does.
struct Utf8Lead {
  std::uint8_t length = 0;  // 0: not a lead byte
  std::uint8_t second_min = 0;
  std::uint8_t second_max = 0;
};

constexpr Utf8Lead lead_of(unsigned b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {};
}

constexpr auto kLeads = [] {
  std::array<Utf8Lead, 256> table{};
  for (unsigned b = 0; b < 256; ++b) table[b] = lead_of(b);
  return table;
}();

// The length of the well-formed sequence at `p`, or 0; `end` bounds it.
inline std::size_t sequence_length(const unsigned char* p, const unsigned char* end) {
  const Utf8Lead lead = kLeads[p[0]];
  if (lead.length == 0 || end - p < lead.length) return 0;
  if (p[1] < lead.second_min || p[1] > lead.second_max) return 0;
  for (std::size_t i = 2; i < lead.length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
  }
  return lead.length;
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
  const auto* begin = reinterpret_cast<const unsigned char*>(s.data());
  return s.empty() ? 0 : sequence_length(begin, begin + s.size());
}

// Eight bytes at `p` that are all written as they are: ASCII, none a control character, a
// quote, a backslash or an HTML special. Each test marks the high bit of every byte it holds
// for; a byte below 0x80 never carries into the next.
inline bool eight_plain_ascii(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  const auto equal_to = [&](unsigned char c) {
    const std::uint64_t x = word ^ (kOnes * c);
    return (x - kOnes) & ~x;
  };
  const std::uint64_t control = (word - kOnes * 0x20) & ~word;
  const std::uint64_t specials =
      equal_to('"') | equal_to('\\') | equal_to('<') | equal_to('>') | equal_to('&');
  return ((word | control | specials) & kHighs) == 0;
}

// Lead bytes of three-byte sequences whose second byte may be any continuation byte, E2 left
// to its own test (it leads U+2028 and U+2029): most of CJK text.
constexpr auto kPlainThreeByteLead = [] {
  std::array<bool, 256> table{};
  for (unsigned b = 0xE1; b <= 0xEF; ++b) table[b] = b != 0xE2 && b != 0xED;
  return table;
}();

inline bool is_continuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// E2 leads the punctuation of CJK text too (quotes, dashes, the ellipsis): all of it is
// written as it is but the two separators, E2 80 A8 and E2 80 A9.
inline bool is_plain_e2_sequence(const unsigned char* p) {
  return p[0] == 0xE2 && !(p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9));
}

inline bool is_plain_three_byte(const unsigned char* p, const unsigned char* end) {
  return end - p >= 3 && is_continuation(p[1]) && is_continuation(p[2]) &&
         (kPlainThreeByteLead[p[0]] || is_plain_e2_sequence(p));
}

// Bytes written as they are (most of any text) are copied a run at a time: ASCII eight bytes
// to a test, and the common three-byte sequences without a table walk. Replies carry
// kilobytes of text, and this loop is a sizeable part of such a request's CPU.
void append_json_string(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = begin + text.size();
  const auto* run = begin;  // where the bytes not yet copied begin
  const auto* p = begin;
  const auto copy_run = [&] { out.append(reinterpret_cast<const char*>(run), p - run); };
  while (p < end) {
    const unsigned char c = *p;
    if (kWrittenAsIs[c]) {
      ++p;
      while (end - p >= 8 && eight_plain_ascii(p)) p += 8;
    } else if (is_plain_three_byte(p, end)) {
      p += 3;
      while (is_plain_three_byte(p, end)) p += 3;
    } else if (c < 0x80) {
      copy_run();
      append_ascii_escape(out, c);
      run = ++p;
    } else if (const std::size_t len = sequence_length(p, end); len == 0) {
      copy_run();
      out += kReplacement;
      run = ++p;
    } else if (const std::string_view sequence(reinterpret_cast<const char*>(p), len);
               is_line_or_paragraph_separator(sequence)) {
      copy_run();
      append_separator_escape(out, sequence);
      run = p += len;
    } else {
      p += len;
    }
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
