// Text written back for a reader to read again, with every byte as "%XX": no byte is left
// for the reader to take as it stands, so a round trip tests the decoding alone.
#pragma once

#include <string>
#include <string_view>

namespace vantro::fuzz {

inline std::string percent_escaped(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  return out;
}

}  // namespace vantro::fuzz
