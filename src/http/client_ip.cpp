/*
 * Walks a comma-separated list from the left, trimming each item, and stops at the first that
 * parses as an address without a zone suffix.
 */
#include "http/client_ip.hpp"

#include <boost/asio/ip/address.hpp>

namespace vantro::http {

namespace {

std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  // A non-blank character exists here, so the second search finds one too and the length is at
  // least 1.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool is_ip_address(std::string_view text) {
  boost::system::error_code error;
  boost::asio::ip::make_address(text, error);
  // Zone suffixes ("fe80::1%eth0") name an interface of the sender, not an address.
  return !error && text.find('%') == std::string_view::npos;
}

}  // namespace

std::string leftmost_valid_ip(std::string_view header_value) {
  while (!header_value.empty()) {
    const std::size_t comma = header_value.find(',');
    // Without a comma, the count is npos and the item is all that remains.
    const std::string_view item = trim_blanks(header_value.substr(0, comma));
    if (is_ip_address(item)) return std::string(item);
    if (comma == std::string_view::npos) break;
    header_value.remove_prefix(comma + 1);
  }
  return {};
}

}  // namespace vantro::http
