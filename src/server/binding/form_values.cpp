/*
 * Splits urlencoded text at '&' and '=', then decodes both halves and appends the value to the
 * list under its name. Splitting first keeps an escaped %26 or %3D as data. A pair that fails to
 * decode is skipped and reading goes on, so values can be filled even when an error is returned.
 */
#include "server/binding/form_values.hpp"

#include <fmt/format.h>

#include <boost/url/encoding_opts.hpp>
#include <boost/url/pct_string_view.hpp>

namespace vantro::server::binding {

namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The first malformed escape of `text` as far as it goes: "%zz", "%2", "%".
std::string_view malformed_escape(std::string_view text) {
  for (std::size_t i = text.find('%'); i != std::string_view::npos; i = text.find('%', i + 1)) {
    // The length test runs first, so text[i + 1] and text[i + 2] exist when read; substr clips, so
    // "a%2" yields "%2".
    if (i + 2 >= text.size() || !is_hex_digit(text[i + 1]) || !is_hex_digit(text[i + 2])) {
      return text.substr(i, 3);
    }
  }
  return text;
}

std::expected<std::string, std::string> decode_component(std::string_view text) {
  const auto escaped = boost::urls::make_pct_string_view(text);
  if (!escaped) {
    return std::unexpected(fmt::format("invalid URL escape {:?}", malformed_escape(text)));
  }
  const boost::urls::encoding_opts plus_is_blank(true);
  return escaped->decode(plus_is_blank);
}

}  // namespace

std::expected<void, std::string> read_urlencoded(std::string_view text, FormValues& values) {
  std::expected<void, std::string> first_failure;
  while (!text.empty()) {
    const auto amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    // Only the first '=' separates: "a=b=c" gives "b=c" for a, and a bare "a" gives an empty
    // value.
    const auto equals = pair.find('=');
    auto name = decode_component(pair.substr(0, equals));
    auto value = decode_component(equals == std::string_view::npos ? std::string_view()
                                                                   : pair.substr(equals + 1));
    if (!name || !value) {
      // first_failure tests true while it holds no error, so only the first is kept, the name's
      // before the value's.
      if (first_failure) first_failure = std::unexpected(name ? value.error() : name.error());
      continue;
    }
    values[std::move(*name)].push_back(std::move(*value));
  }
  return first_failure;
}

}  // namespace vantro::server::binding
