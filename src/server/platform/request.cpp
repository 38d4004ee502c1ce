#include "server/platform/request.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <boost/algorithm/string/predicate.hpp>
#include <mutex>
#include <string_view>

namespace vantro::server::platform {

namespace {

// A redirect chain longer than this is a transport failure.
constexpr long kMaxRedirects = 10;

// What one request has received so far; curl's callbacks fill it.
struct Received {
  CURL* handle = nullptr;
  bool follow_redirects = true;
  std::string body;
  bool body_too_large = false;
  // The headers of the response that ends the redirect chain have arrived: a failure from
  // here on happened while reading the body.
  bool final_headers = false;
  bool location_in_headers = false;
};

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto& received = *static_cast<Received*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response of the chain: only the last one's body is the reply.
    received.body.clear();
    received.location_in_headers = false;
  } else if (boost::algorithm::istarts_with(line, "location:")) {
    received.location_in_headers = true;
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(received.handle, CURLINFO_RESPONSE_CODE, &status);
    const bool redirected =
        received.follow_redirects && is_followed_redirect(status) && received.location_in_headers;
    received.final_headers = status >= 200 && !redirected;
  }
  return line.size();
}

std::size_t on_body_bytes(char* data, std::size_t size, std::size_t count, void* user) {
  auto& received = *static_cast<Received*>(user);
  const std::size_t length = size * count;
  if (received.body.size() + length > kMaxReplyBytes) {
    received.body_too_large = true;
    return 0;  // makes curl stop the transfer
  }
  received.body.append(data, length);
  return length;
}

std::string failure_text(CURLcode code, const char* error_buffer, const Received& received) {
  if (received.body_too_large) {
    return fmt::format("reply body longer than {} bytes", kMaxReplyBytes);
  }
  return error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
}

// The options of one request; fails when the address is refused (libcurl takes no address
// longer than a few megabytes).
CURLcode set_options(CURL* handle, const Request& request, Received& received, curl_slist* headers,
                     char* error_buffer) {
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(request.connect_limit.count()));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_limit.count()));
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &received);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body_bytes);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received);
  if (request.json_body) {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.json_body->size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.json_body->data());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  }
  return curl_easy_setopt(handle, CURLOPT_URL, request.address.c_str());
}

// The headers of a JSON body; libcurl keeps the list's pointer for the transfer.
class JsonHeaders {
 public:
  JsonHeaders() {
    list_ = curl_slist_append(nullptr, "Content-Type: application/json");
    // A JSON body goes at once: no round trip for a 100-continue.
    if (list_ != nullptr) list_ = curl_slist_append(list_, "Expect:");
  }
  ~JsonHeaders() { curl_slist_free_all(list_); }
  JsonHeaders(const JsonHeaders&) = delete;
  JsonHeaders& operator=(const JsonHeaders&) = delete;
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

}  // namespace

void init_http_client() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::expected<Reply, Failure> send(HandleLease& lease, const Request& request) {
  init_http_client();
  Received received;
  received.handle = lease.get();
  received.follow_redirects = request.follow_redirects;
  const JsonHeaders headers;
  char error_buffer[CURL_ERROR_SIZE] = {};
  CURLcode result = set_options(lease.get(), request, received, headers.get(), error_buffer);
  if (result == CURLE_OK) result = curl_easy_perform(lease.get());
  if (result != CURLE_OK) {
    lease.mark_broken();
    return std::unexpected(
        Failure{failure_text(result, error_buffer, received), received.final_headers});
  }
  Reply reply;
  curl_easy_getinfo(lease.get(), CURLINFO_RESPONSE_CODE, &reply.status);
  reply.body = std::move(received.body);
  return reply;
}

}  // namespace vantro::server::platform
