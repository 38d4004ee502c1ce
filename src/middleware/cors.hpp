// The CORS step of the /api group.
#pragma once

#include "http/context.hpp"

namespace vantro::middleware {

// Sets the three Access-Control-Allow headers; an OPTIONS request ends here with 200.
http::HandlerFunc CorsMiddleware();

}  // namespace vantro::middleware
