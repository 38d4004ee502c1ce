// The media type of some bytes from their content alone, by the WHATWG MIME Sniffing rules
// for an unknown type (no scriptable-content flag) over the first 512 bytes: HTML and XML
// text, PDF and PostScript, text with a byte order mark, images, audio and video, fonts and
// archives, then plain text when no binary control byte occurs, else
// "application/octet-stream".
#pragma once

#include <cstddef>
#include <string_view>

namespace vantro {

// Only this many leading bytes are looked at.
inline constexpr std::size_t kSniffLength = 512;

// One of a fixed set of media types ("image/png", "text/plain; charset=utf-8", ...).
std::string_view detect_content_type(std::string_view data);

}  // namespace vantro
