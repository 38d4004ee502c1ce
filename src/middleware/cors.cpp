/*
 * Adds the same CORS headers to each request it handles and answers OPTIONS itself.
 */
#include "middleware/cors.hpp"

namespace vantro::middleware {

http::HandlerFunc CorsMiddleware() {
  return [](http::Context& c) {
    c.set_header("Access-Control-Allow-Methods", "POST, GET, OPTIONS, PUT, DELETE");
    c.set_header("Access-Control-Allow-Headers",
                 "Accept, Content-Type, Content-Length, Accept-Encoding, X-CSRF-Token, "
                 "Authorization");
    c.set_header("Access-Control-Allow-Origin", "*");
    // Comes after the headers, since a browser's preflight needs them on this very answer.
    if (c.method_text() == "OPTIONS") c.abort_with_status(http::beast_http::status::ok);
  };
}

}  // namespace vantro::middleware
