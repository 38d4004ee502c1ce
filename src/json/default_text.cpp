#include "json/default_text.hpp"

#include "common/time.hpp"

namespace vantro::json {

void append_time_text(std::string& out, Time value) {
  out += format_local_datetime(value);
}

// As the list of byte values, [104 105], like any other list of numbers.
void append_bytes_text(std::string& out, std::string_view bytes) {
  out += '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ' ';
    fmt::format_to(std::back_inserter(out), "{}", static_cast<unsigned char>(bytes[i]));
  }
  out += ']';
}

}  // namespace vantro::json
