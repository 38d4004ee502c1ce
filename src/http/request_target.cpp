/*
 * Splits a request target at its first "?" and decodes the path, reducing a full URL to its path
 * first. Decoding comes last, so an escaped "%3F" stays part of the path instead of starting a
 * query.
 */
#include "http/request_target.hpp"

#include <boost/url/pct_string_view.hpp>

namespace vantro::http {

namespace {

// The path of "http://host:port/x" is "/x"; a URL without a path has "/".
std::optional<std::string_view> path_of_absolute_form(std::string_view target) {
  const std::size_t scheme_end = target.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
  // Searching starts behind "://", whose own slashes would otherwise pass for the path.
  const std::size_t path_start = target.find_first_of("/?", scheme_end + 3);
  if (path_start == std::string_view::npos || target[path_start] == '?') return "/";
  return target.substr(path_start);
}

}  // namespace

std::optional<RequestTarget> parse_request_target(std::string_view target) {
  const std::size_t question = target.find('?');
  std::string_view raw_path = target.substr(0, question);
  RequestTarget result;
  if (question != std::string_view::npos) result.raw_query = target.substr(question + 1);
  if (!raw_path.starts_with('/') && raw_path != "*") {
    const auto absolute = path_of_absolute_form(target);
    if (!absolute) return std::nullopt;
    raw_path = absolute->substr(0, absolute->find('?'));
  }
  const auto escaped = boost::urls::make_pct_string_view(raw_path);
  if (!escaped) return std::nullopt;
  result.raw_path = raw_path;
  result.path = escaped->decode();
  return result;
}

}  // namespace vantro::http
