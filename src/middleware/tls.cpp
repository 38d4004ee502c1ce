#include "middleware/tls.hpp"

#include <boost/algorithm/string/predicate.hpp>

#include "config/config.hpp"

namespace vantro::middleware {

namespace {

// An absolute-form target carries its own scheme ("https://host/path").
bool has_https_scheme(std::string_view target) {
  return boost::algorithm::istarts_with(target, "https://");
}

}  // namespace

http::HandlerFunc TlsHandler() {
  return [](http::Context& c) {
    if (c.is_tls() || has_https_scheme(c.target())) return;
    std::string location = "https://" + config::ServerListenAddress;
    location += c.target();
    c.set_header("Location", location);
    c.abort_with_status(http::beast_http::status::moved_permanently);
  };
}

}  // namespace vantro::middleware
