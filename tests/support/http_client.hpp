// A small HTTP/1.1 client for tests, plain or over TLS (any certificate accepted), that
// keeps its connection alive between requests unless told otherwise.
#pragma once

#include <boost/json/value.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantro::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string target = "/";
  Headers headers;
  std::string body;
  // Sends the body with chunked transfer coding instead of a Content-Length.
  bool chunked = false;
};

struct HttpResponse {
  unsigned status = 0;
  Headers headers;
  std::string body;
  // Whether the server meant to keep the connection open after this answer.
  bool keep_alive = false;

  // The first value of a header (names compare without case); empty when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  // The body parsed as JSON; a test failure when it is not JSON.
  boost::json::value json() const;
};

class HttpClient {
 public:
  // A client of 127.0.0.1:`port` (or `host`), over TLS when `tls`.
  explicit HttpClient(std::uint16_t port, bool tls = false, std::string host = "127.0.0.1");
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends a request on the open connection, opening one when there is none or the server
  // closed the last one. Throws std::runtime_error on a transport failure or timeout.
  HttpResponse send(const HttpRequest& request);

  HttpResponse get(std::string target, Headers headers = {});
  HttpResponse del(std::string target, std::string body = {}, Headers headers = {});
  // JSON bodies ("application/json") unless a Content-Type is among the headers.
  HttpResponse post(std::string target, std::string body, Headers headers = {});
  HttpResponse put(std::string target, std::string body, Headers headers = {});

  // With keep-alive off every request carries "Connection: close".
  void set_keep_alive(bool keep_alive) { keep_alive_ = keep_alive; }
  void set_timeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
  // TCP connections opened so far.
  int connections_opened() const { return connections_opened_; }
  // Whether the server closed the current connection (waits up to `wait` for the end).
  bool server_closed(std::chrono::milliseconds wait = std::chrono::seconds(2));
  void close();

 private:
  struct Connection;
  void connect();
  HttpResponse exchange(const HttpRequest& request);

  std::string host_;
  std::uint16_t port_;
  bool tls_;
  bool keep_alive_ = true;
  std::chrono::milliseconds timeout_ = std::chrono::seconds(30);
  int connections_opened_ = 0;
  std::unique_ptr<Connection> connection_;
};

// Writes `bytes` to a new plain TCP connection to 127.0.0.1:`port` and returns everything the
// server sends until it closes the connection (or `timeout` passes).
std::string send_raw(std::uint16_t port, std::string_view bytes,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5));

// A multipart/form-data body builder for upload tests.
struct MultipartBody {
  std::string boundary = "vantro-test-boundary-7MA4YWxkTrZu0gW";
  std::string text;

  MultipartBody& value(std::string_view name, std::string_view value);
  MultipartBody& file(std::string_view name, std::string_view filename,
                      std::string_view content_type, std::string_view content);
  // Appends the closing boundary and returns the body.
  std::string finish();
  std::string content_type() const { return "multipart/form-data; boundary=" + boundary; }
};

}  // namespace vantro::testing
