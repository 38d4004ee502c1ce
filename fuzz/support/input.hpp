// Fuzz inputs made of several texts: the pieces are separated by a line of its own, so that
// seeds stay readable and a test's case can be written by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vantro::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The text up to the first "\n" (taken off `rest`), the whole of `rest` when there is none.
inline std::string_view take_line(std::string_view& rest) {
  const std::size_t end = rest.find('\n');
  const std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return line;
}

}  // namespace vantro::fuzz
