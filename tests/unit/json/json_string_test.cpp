/*
 * Compares append_json_string with a simple reference writer that decodes UTF-8 one code point at
 * a time. Both get the same text and must give identical output, including quotes, escapes and
 * replacement characters. One test moves awkward sequences through plain and multi-byte
 * surroundings, and the other joins random fragments. A change to the escaping rules has to be
 * made in the reference as well, or both tests fail.
 */
#include "json/json_string.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace vantro {
namespace {

// The writer's rules one code point at a time, kept plain to check the fast paths against.
std::string one_at_a_time(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == '"')
        out += "\\\"";
      else if (c == '\\')
        out += "\\\\";
      else if (c == '\n')
        out += "\\n";
      else if (c == '\r')
        out += "\\r";
      else if (c == '\t')
        out += "\\t";
      else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
        constexpr char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // The lead byte gives the length: 0xE4 means 3. A stray continuation byte such as 0x80 gets 1,
    // which the next check rejects.
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    // Keeps the payload bits of the lead byte. For length 3 the mask is 0x0F, so 0xE4 leaves 4;
    // each continuation byte then adds six bits.
    std::uint32_t code = c & (0xFF >> (length + 1));
    bool well_formed = length > 1 && i + length <= text.size();
    for (std::size_t k = 1; well_formed && k < length; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      well_formed = (b & 0xC0) == 0x80;
      code = (code << 6) | (b & 0x3F);
    }
    // The smallest code point allowed for each length, indexed by length. The bytes e0 80 80
    // decode to 0, below 0x800, so they are overlong and refused.
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    well_formed = well_formed && code >= least[length] && code <= 0x10FFFF &&
                  (code < 0xD800 || code > 0xDFFF);
    // Only one byte is consumed on failure, so the bytes after it are examined afresh. The cut
    // sequence e4 b8 therefore yields two replacement characters, and the surrogate ed a0 80
    // yields three.
    if (!well_formed) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else if (code == 0x2028 || code == 0x2029) {
      // These two separators are valid UTF-8 but are written as escapes; e2 80 a8 decodes to
      // 0x2028.
      out += code == 0x2028 ? "\\u2028" : "\\u2029";
      i += length;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out + "\"";
}

std::string written(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

// Each byte that needs a look, at every place of an eight-byte word of plain ASCII, and the
// sequences next to the common three-byte ones: cut short, a surrogate, overlong, a separator.
TEST(JsonString, EveryByteNeedingALookIsFoundWherever) {
  const std::string looked_at[] = {"\"",
                                   "\\",
                                   "<",
                                   ">",
                                   "&",
                                   "\n",
                                   "\x1f",
                                   std::string(1, '\0'),
                                   "\x7f",
                                   "\xff",
                                   "\x80",
                                   "\xe4\xb8",
                                   "\xed\xa0\x80",
                                   "\xe0\x80\x80",
                                   "\xe2\x80\xa8",
                                   "\xe2\x80\x9c",
                                   "\xf0\x9f\x98\x8a",
                                   "\xc3\xa9",
                                   "\xe4\xb8\x80",
                                   "\xef\xbf\xbf"};
  for (const std::string& odd : looked_at) {
    // The ASCII surrounding is 17 letters long, so 0 puts the odd bytes in front, 17 puts them at
    // the end, and each offset within an eight-byte word occurs at least twice. In the Chinese
    // text, positions that are not multiples of three also split a character.
    for (std::size_t at = 0; at <= 17; ++at) {
      for (const std::string& around :
           {std::string("abcdefghijklmnopq"), std::string("一个安静的小镇")}) {
        std::string text = around.substr(0, std::min(at, around.size())) + odd +
                           around.substr(std::min(at, around.size()));
        EXPECT_EQ(written(text), one_at_a_time(text)) << text;
        // The text is never empty here, since every odd sequence has at least one byte, so the
        // subtraction cannot wrap.
        text.resize(text.size() - 1);  // the text cut inside its last character
        EXPECT_EQ(written(text), one_at_a_time(text)) << text;
      }
    }
  }
}

TEST(JsonString, RandomTextsAreWrittenAsOneAtATime) {
  // The fixed seed makes a failing text come up again on the next run with the same library.
  std::mt19937 random(20261218);
  const std::string pieces[] = {"a",
                                "Z",
                                " ",
                                "\"",
                                "<",
                                "\n",
                                "\x01",
                                "\xe4",
                                "\xb8",
                                "\x80",
                                "\xbf",
                                "\xed",
                                "\xe2",
                                "\xf0",
                                "\x9f",
                                "\xc2",
                                "\xff",
                                "中",
                                "，",
                                "😊",
                                "\xe2\x80\xa9",
                                "\xe2\x80\xa8",
                                "\xe2\x80\x9c",
                                "\xe2\x80\xa6",
                                "\xa8",
                                "\xa9",
                                "abcdefgh"};
  // The distribution includes both ends, hence the minus one.
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // Gives 0 to 23 pieces, so the empty text is covered too.
    const std::size_t count = random() % 24;
    for (std::size_t i = 0; i < count; ++i) text += pieces[pick(random)];
    ASSERT_EQ(written(text), one_at_a_time(text)) << text;
  }
}

}  // namespace
}  // namespace vantro
