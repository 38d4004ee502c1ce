#include "common/content_sniff.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace vantro {

namespace {

using namespace std::string_view_literals;

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kText = "text/plain; charset=utf-8";
constexpr std::string_view kBinary = "application/octet-stream";

// Whitespace as the sniffing rules define it: tab, line feed, form feed, carriage return,
// blank.
constexpr bool is_whitespace(unsigned char b) {
  return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' ';
}

// A byte that ends an HTML tag name: a blank or ">".
constexpr bool ends_tag_name(unsigned char b) {
  return b == ' ' || b == '>';
}

// Bytes that never occur in text.
constexpr bool is_binary_byte(unsigned char b) {
  return b <= 0x08 || b == 0x0b || (b >= 0x0e && b <= 0x1a) || (b >= 0x1c && b <= 0x1f);
}

std::size_t first_non_whitespace(std::string_view data) {
  std::size_t i = 0;
  while (i < data.size() && is_whitespace(static_cast<unsigned char>(data[i]))) ++i;
  return i;
}

// A tag that starts an HTML document, after leading whitespace, compared without regard to
// letter case and followed by a byte that ends the tag name.
bool starts_with_html_tag(std::string_view data, std::string_view tag) {
  if (data.size() < tag.size() + 1) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(data[i]);
    const unsigned char expected = static_cast<unsigned char>(tag[i]);
    if (expected >= 'A' && expected <= 'Z') b &= 0xdf;  // the upper case of a letter
    if (b != expected) return false;
  }
  return ends_tag_name(static_cast<unsigned char>(data[tag.size()]));
}

constexpr std::array kHtmlTags = {
    "<!DOCTYPE HTML"sv,
    "<HTML"sv,
    "<HEAD"sv,
    "<SCRIPT"sv,
    "<IFRAME"sv,
    "<H1"sv,
    "<DIV"sv,
    "<FONT"sv,
    "<TABLE"sv,
    "<A"sv,
    "<STYLE"sv,
    "<TITLE"sv,
    "<B"sv,
    "<BODY"sv,
    "<BR"sv,
    "<P"sv,
    "<!--"sv,
};

std::uint32_t big_endian_u32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

// An ISO base media file whose "ftyp" box names an "mp4" brand (the major brand, or a
// compatible brand after the minor version).
bool is_mp4(std::string_view data) {
  if (data.size() < 12) return false;
  const std::uint32_t box_size = big_endian_u32(data);
  if (data.size() < box_size || box_size % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  for (std::size_t at = 8; at < box_size; at += 4) {
    if (at == 12) continue;  // the minor version
    if (data.substr(at, 3) == "mp4") return true;
  }
  return false;
}

// A byte pattern: the data matches when every byte, masked, equals the pattern's byte. An
// empty mask compares every byte exactly.
struct Signature {
  std::string_view pattern;
  std::string_view mask;
  std::string_view type;
  bool skip_whitespace = false;
  // A structural test in place of the pattern.
  bool (*test)(std::string_view data) = nullptr;

  bool matches(std::string_view data) const {
    if (test) return test(data);
    if (skip_whitespace) data.remove_prefix(first_non_whitespace(data));
    if (data.size() < pattern.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      unsigned char b = static_cast<unsigned char>(data[i]);
      if (!mask.empty()) b &= static_cast<unsigned char>(mask[i]);
      if (b != static_cast<unsigned char>(pattern[i])) return false;
    }
    return true;
  }
};

constexpr std::string_view kRiffMask = "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv;

// 34 bytes of anything, then "LP".
constexpr std::string_view kEmbeddedOpenTypePattern =
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv;
constexpr std::string_view kEmbeddedOpenTypeMask =
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv;

// Signatures tried after the HTML tags, in order.
constexpr std::array kSignatures = {
    Signature{"<?xml"sv, {}, "text/xml; charset=utf-8"sv, true},
    Signature{"%PDF-"sv, {}, "application/pdf"sv},
    Signature{"%!PS-Adobe-"sv, {}, "application/postscript"sv},
    // Byte order marks.
    Signature{"\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16be"sv},
    Signature{"\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16le"sv},
    Signature{"\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, kText},
    // Images.
    Signature{"\x00\x00\x01\x00"sv, {}, "image/x-icon"sv},
    Signature{"\x00\x00\x02\x00"sv, {}, "image/x-icon"sv},
    Signature{"BM"sv, {}, "image/bmp"sv},
    Signature{"GIF87a"sv, {}, "image/gif"sv},
    Signature{"GIF89a"sv, {}, "image/gif"sv},
    Signature{"RIFF\x00\x00\x00\x00WEBPVP"sv,
              "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"sv},
    Signature{"\x89PNG\x0D\x0A\x1A\x0A"sv, {}, "image/png"sv},
    Signature{"\xFF\xD8\xFF"sv, {}, "image/jpeg"sv},
    // Audio and video.
    Signature{"FORM\x00\x00\x00\x00"
              "AIFF"sv,
              kRiffMask, "audio/aiff"sv},
    Signature{"ID3"sv, {}, "audio/mpeg"sv},
    Signature{"OggS\x00"sv, {}, "application/ogg"sv},
    Signature{"MThd\x00\x00\x00\x06"sv, {}, "audio/midi"sv},
    Signature{"RIFF\x00\x00\x00\x00"
              "AVI "sv,
              kRiffMask, "video/avi"sv},
    Signature{"RIFF\x00\x00\x00\x00WAVE"sv, kRiffMask, "audio/wave"sv},
    Signature{.pattern = {}, .mask = {}, .type = "video/mp4"sv, .test = is_mp4},
    Signature{"\x1A\x45\xDF\xA3"sv, {}, "video/webm"sv},
    // Fonts.
    Signature{kEmbeddedOpenTypePattern, kEmbeddedOpenTypeMask, "application/vnd.ms-fontobject"sv},
    Signature{"\x00\x01\x00\x00"sv, {}, "font/ttf"sv},
    Signature{"OTTO"sv, {}, "font/otf"sv},
    Signature{"ttcf"sv, {}, "font/collection"sv},
    Signature{"wOFF"sv, {}, "font/woff"sv},
    Signature{"wOF2"sv, {}, "font/woff2"sv},
    // Archives.
    Signature{"\x1F\x8B\x08"sv, {}, "application/x-gzip"sv},
    Signature{"PK\x03\x04"sv, {}, "application/zip"sv},
    Signature{"Rar!\x1A\x07\x00"sv, {}, "application/x-rar-compressed"sv},
    Signature{"Rar!\x1A\x07\x01\x00"sv, {}, "application/x-rar-compressed"sv},
    Signature{"\x00"
              "asm"sv,
              {},
              "application/wasm"sv},
};
bool is_text(std::string_view data) {
  return std::none_of(data.begin(), data.end(),
                      [](char c) { return is_binary_byte(static_cast<unsigned char>(c)); });
}

}  // namespace

std::string_view detect_content_type(std::string_view data) {
  data = data.substr(0, kSniffLength);
  const std::string_view from_first_non_whitespace = data.substr(first_non_whitespace(data));
  for (std::string_view tag : kHtmlTags) {
    if (starts_with_html_tag(from_first_non_whitespace, tag)) return kHtml;
  }
  for (const Signature& signature : kSignatures) {
    if (signature.matches(data)) return signature.type;
  }
  return is_text(from_first_non_whitespace) ? kText : kBinary;
}

}  // namespace vantro
