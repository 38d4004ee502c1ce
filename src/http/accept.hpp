// The start of every accepted connection: plain HTTP, or TLS after telling a TLS handshake
// from a plain-HTTP request sent to the TLS port.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <string>

#include "http/client_connection.hpp"

namespace vantro::http::detail {

// `tls` is null for a plain-HTTP server.
void start_connection(const ConnectionEnv& env, asio::ip::tcp::socket socket,
                      asio::ssl::context* tls);

// "1.2.3.4:5678", "[::1]:5678".
std::string format_endpoint(const asio::ip::tcp::endpoint& endpoint);

}  // namespace vantro::http::detail
