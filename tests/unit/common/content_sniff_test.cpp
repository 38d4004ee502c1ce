/*
 * Checks the content type that detect_content_type derives from a file's leading bytes. One test
 * runs through cases stored as hex in a JSON data file, the other through a table written here for
 * more signatures and for the limits of the rules. Both compare the full type text, including any
 * charset, and print the name of a case that fails.
 */
#include "common/content_sniff.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vantro {
namespace {

struct SniffCase {
  std::string name;
  std::string bytes;
  std::string type;
};

// Reads two hex digits per byte, so "4a4b" gives "JK". A single digit left at the end is ignored,
// and a pair like "zz" makes std::stoi throw.
std::string from_hex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

std::vector<SniffCase> reference_cases() {
  std::ifstream file(std::string(VANTRO_SOURCE_DIR) + "/tests/data/mime/sniff_vectors.json");
  // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void. If the
  // file cannot be opened, the empty text then makes the JSON parser throw.
  EXPECT_TRUE(file.is_open());
  std::stringstream text;
  text << file.rdbuf();
  std::vector<SniffCase> cases;
  const boost::json::value vectors = boost::json::parse(text.str());
  for (const auto& entry : vectors.as_array()) {
    const auto& object = entry.as_object();
    cases.push_back({std::string(object.at("name").as_string()),
                     from_hex(object.at("hex").as_string()),
                     std::string(object.at("type").as_string())});
  }
  return cases;
}

TEST(ContentSniffTest, ReproducesEveryReferenceCase) {
  const std::vector<SniffCase> cases = reference_cases();
  // Without this check an empty data file would let the loop below pass without testing anything.
  ASSERT_FALSE(cases.empty());
  for (const SniffCase& c : cases) {
    EXPECT_EQ(detect_content_type(c.bytes), c.type) << c.name;
  }
}

// Signatures the reference cases do not cover, and the edges of the rules.
TEST(ContentSniffTest, KnowsTheOtherSignaturesAndTheEdgesOfTheRules) {
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes, at which a plain C string would end. The literal is split
  // after \x18 because the f of ftyp would otherwise be read as another hex digit. The box length
  // 0x18 is 24, exactly the bytes given, and the major brand is isom, so the match has to come
  // from mp41 in the list after it.
  const std::string mp4_box =
      "\x00\x00\x00\x18"
      "ftypisom\x00\x00\x02\x00"
      "isommp41"s;
  // Only the first 512 bytes count: a \x01 as byte 512 makes the data binary, as byte 513 it goes
  // unseen. XML may follow whitespace, PDF may not. A tag name needs an ending character, so both
  // <bx> and a bare <p stay plain text. The box claiming 0x40, or 64, bytes has only 16 and is not
  // taken as mp4.
  const std::vector<SniffCase> cases = {
      {"utf16le bom", "\xFF\xFE\x61\x00"s, "text/plain; charset=utf-16le"},
      {"bom needs four bytes", "\xFE\xFF"s, "text/plain; charset=utf-8"},
      {"cursor", "\x00\x00\x02\x00\x01\x00"s, "image/x-icon"},
      {"aiff",
       "FORM\x01\x02\x03\x04"
       "AIFFxx"s,
       "audio/aiff"},
      {"mp3 with id3", "ID3\x04\x00"s, "audio/mpeg"},
      {"ogg", "OggS\x00\x02"s, "application/ogg"},
      {"midi", "MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
      {"avi",
       "RIFF\x10\x20\x30\x40"
       "AVI LIST"s,
       "video/avi"},
      {"wave", "RIFF\x10\x20\x30\x40WAVEfmt "s, "audio/wave"},
      {"webp needs VP", "RIFF\x10\x20\x30\x40WEBPXX"s, "application/octet-stream"},
      {"mp4 compatible brand", mp4_box, "video/mp4"},
      {"mp4 major brand",
       "\x00\x00\x00\x10"
       "ftypmp42\x00\x00\x00\x00"s,
       "video/mp4"},
      {"mp4 box longer than the data",
       "\x00\x00\x00\x40"
       "ftypmp42\x00\x00\x00\x00"s,
       "application/octet-stream"},
      {"webm", "\x1A\x45\xDF\xA3\x9F"s, "video/webm"},
      {"embedded opentype", std::string(34, '\x01') + "LP", "application/vnd.ms-fontobject"},
      {"font collection", "ttcf\x00\x01"s, "font/collection"},
      {"woff2", "wOF2\x00\x01"s, "font/woff2"},
      {"rar 5", "Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"},
      {"wasm",
       "\x00"
       "asm\x01\x00\x00\x00"s,
       "application/wasm"},
      {"comment opens html", "<!-- x -->"s, "text/html; charset=utf-8"},
      {"tag name must end", "<bx>"s, "text/plain; charset=utf-8"},
      {"tag at the very end", "<p"s, "text/plain; charset=utf-8"},
      {"pdf after whitespace is not pdf", " %PDF-1.4"s, "text/plain; charset=utf-8"},
      {"xml after whitespace", "\r\n<?xml?>"s, "text/xml; charset=utf-8"},
      {"vertical tab is binary", "a\x0b"s, "application/octet-stream"},
      {"escape is text", "a\x1b[0m"s, "text/plain; charset=utf-8"},
      {"binary byte past 512", std::string(512, 'a') + "\x01", "text/plain; charset=utf-8"},
      {"binary byte at 512", std::string(511, 'a') + "\x01", "application/octet-stream"},
      {"html tag past 512", std::string(512, ' ') + "<html>", "text/plain; charset=utf-8"},
  };
  for (const SniffCase& c : cases) {
    EXPECT_EQ(detect_content_type(c.bytes), c.type) << c.name;
  }
}

}  // namespace
}  // namespace vantro
