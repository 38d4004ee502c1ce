// The text of GET /metrics: the figures of the API server, its pools and caches, and the
// process.
#pragma once

#include <string>

#include "http/server.hpp"

namespace vantro::server::admin {

std::string metrics_page(const http::HttpServer& api);

}  // namespace vantro::server::admin
