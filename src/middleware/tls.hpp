// The HTTPS rule: a request that did not arrive securely is sent to the HTTPS address.
#pragma once

#include "http/context.hpp"

namespace vantro::middleware {

// Secure requests (over TLS, or with an https URL scheme) pass unchanged and get no extra
// header; any other is answered 301 with https://<ServerListenAddress><path and query>.
http::HandlerFunc TlsHandler();

}  // namespace vantro::middleware
