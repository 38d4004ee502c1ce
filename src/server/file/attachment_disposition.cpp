/*
 * Builds the header value by filtering the name bytewise as unsigned, so UTF-8 bytes (0x80 and up)
 * survive.
 */
#include "server/file/attachment_disposition.hpp"

namespace vantro::server::file {

std::string attachment_disposition(std::string_view file_name) {
  std::string value = "attachment;filename=";
  for (const char c : file_name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) value.push_back(c);
  }
  return value;
}

}  // namespace vantro::server::file
