/*
 * Turns arbitrary bytes into one double-quoted, printable string. quote walks the text from the
 * front: bytes below 0x80 go to append_ascii, the others to decode_rune, and a decoded code point
 * is copied as it stands or, when is_invisible picks it, written by number. Every pass removes at
 * least one byte, so the loop ends on any input.
 */
#include "http/quote.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>

namespace vantro::http {

namespace {

struct DecodedRune {
  char32_t rune;
  std::size_t width;
};

// One UTF-8 sequence at the start of `text`; nothing when its first byte does not start a
// valid sequence (overlong forms and surrogates count as invalid).
std::optional<DecodedRune> decode_rune(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // Read without a size check, so `text` must not be empty; quote calls this only while bytes
  // remain.
  const unsigned char lead = byte(0);
  std::size_t width = 0;
  char32_t rune = 0, minimum = 0;
  // 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could start only overlong forms, so
  // none of them is accepted as a lead.
  if (lead >= 0xC2 && lead <= 0xDF) {
    width = 2, rune = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    width = 3, rune = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    width = 4, rune = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  // Has to come before the loop, which indexes up to width - 1; a sequence cut off by the end of
  // the text is invalid.
  if (text.size() < width) return std::nullopt;
  for (std::size_t i = 1; i < width; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    // Six more bits per byte: C3 A9 starts as 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9.
    rune = (rune << 6) | (byte(i) & 0x3F);
  }
  // E0 80 80 decodes to 0, below its minimum 0x800, and is refused as overlong; F4 90 80 80 gives
  // 0x110000, past the last code point.
  if (rune < minimum || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) {
    return std::nullopt;
  }
  return DecodedRune{rune, width};
}

// Code points that would not show on a terminal: C1 controls, spaces other than the ASCII
// blank, format characters, line and paragraph separators, private use, non-characters.
bool is_invisible(char32_t r) {
  if (r >= 0x80 && r <= 0xA0) return true;
  if (r == 0xAD || r == 0x061C || r == 0x06DD || r == 0x070F || r == 0x1680 || r == 0x180E) {
    return true;
  }
  if (r >= 0x0600 && r <= 0x0605) return true;
  if (r >= 0x2000 && r <= 0x200F) return true;
  if (r >= 0x2028 && r <= 0x202F) return true;
  if (r >= 0x205F && r <= 0x206F) return true;
  if (r == 0x3000 || r == 0xFEFF) return true;
  if (r >= 0xE000 && r <= 0xF8FF) return true;
  if (r >= 0xFFF9 && r <= 0xFFFB) return true;
  // The last two code points of every plane: 0x1FFFE and 0x1FFFF both mask to 0xFFFE.
  return (r & 0xFFFE) == 0xFFFE;
}

void append_ascii(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  // Control characters without a short escape above, such as 0x1B, which becomes \x1b.
  if (c < 0x20 || c == 0x7F) {
    out += fmt::format("\\x{:02x}", c);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text.front());
    if (c < 0x80) {
      append_ascii(out, c);
      text.remove_prefix(1);
      continue;
    }
    const auto decoded = decode_rune(text);
    // Only the first byte is given up, so decoding resumes right after it: E2 41 becomes \xe2
    // followed by a plain A.
    if (!decoded) {
      out += fmt::format("\\x{:02x}", c);
      text.remove_prefix(1);
      continue;
    }
    if (!is_invisible(decoded->rune)) {
      out.append(text.substr(0, decoded->width));
    } else if (decoded->rune < 0x10000) {
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(decoded->rune));
    } else {
      out += fmt::format("\\U{:08x}", static_cast<std::uint32_t>(decoded->rune));
    }
    text.remove_prefix(decoded->width);
  }
  out.push_back('"');
  return out;
}

}  // namespace vantro::http
