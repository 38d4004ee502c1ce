// One HTTP request to an endpoint of the platform, on a handle lent by a pool.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "server/platform/handle_pool.hpp"

namespace vantro::server::platform {

// The longest reply body read; the platform's replies are a few hundred bytes.
inline constexpr std::size_t kMaxReplyBytes = 1 << 20;

struct Request {
  std::string address;
  // Sent as a POST with a JSON content type when set; a GET otherwise.
  std::optional<std::string> json_body;
  // Whether 3xx answers with a Location are followed (up to a bound). Not followed, such an
  // answer is the reply.
  bool follow_redirects = true;
  // To open the connection, and for the whole request.
  std::chrono::milliseconds connect_limit{0};
  std::chrono::milliseconds total_limit{0};
};

struct Reply {
  long status = 0;
  std::string body;
};

struct Failure {
  // libcurl's text for what went wrong, or the body limit. It may quote the address: callers
  // take their secrets out of it before it goes anywhere.
  std::string reason;
  // The headers of the final reply had arrived: its body could not be read in full.
  bool reading_body = false;
};

// Prepares the process's HTTP client. Call once from main before any thread starts; later
// calls do nothing.
void init_http_client();

// Sends `request` on the lease's handle and reads the reply, whatever its status. A failure
// marks the lease broken. Never writes anything to a log, and never turns on libcurl's
// verbose output. Blocks for the request's total limit at most.
std::expected<Reply, Failure> send(HandleLease& lease, const Request& request);

}  // namespace vantro::server::platform
