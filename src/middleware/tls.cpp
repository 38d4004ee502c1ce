#include "middleware/tls.hpp"

#include <boost/algorithm/string/predicate.hpp>

#include "config/config.hpp"
#include "http/request_target.hpp"

namespace vantro::middleware {

namespace {

// An absolute-form target carries its own scheme ("https://host/path").
bool has_https_scheme(std::string_view target) {
  return boost::algorithm::istarts_with(target, "https://");
}

// The request's own path and query; an absolute-form target ("http://host/x?y") gives "/x?y",
// so that its scheme and host never end up behind the HTTPS address.
std::string path_and_query(const http::Context& c) {
  const auto target = http::parse_request_target(c.target());
  if (!target) return std::string(c.target());
  if (c.raw_query().empty()) return target->raw_path;
  return target->raw_path + "?" + c.raw_query();
}

}  // namespace

http::HandlerFunc TlsHandler() {
  return [](http::Context& c) {
    if (c.is_tls() || has_https_scheme(c.target())) return;
    const std::string location = "https://" + config::ServerListenAddress + path_and_query(c);
    c.set_header("Location", location);
    c.abort_with_status(http::beast_http::status::moved_permanently);
  };
}

}  // namespace vantro::middleware
