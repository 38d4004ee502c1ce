/*
 * Drives asynchronous Beast operations to their end, one at a time, on a private io_context, which
 * makes the calls blocking yet gives each step a timeout. send() chooses between the kept
 * connection and a new one, connect() builds the Connection, and exchange() writes one request and
 * reads one answer on it. Connection::open says whether another request may use the stream; the
 * stream can outlive that flag so that server_closed() can still watch it. Failed steps surface as
 * std::runtime_error, which send() relies on for its retry. send_raw() and MultipartBody work
 * without this connection.
 */
#include "support/http_client.hpp"

#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/json/parse.hpp>
#include <optional>
#include <stdexcept>

namespace vantro::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (beast::iequals(key, name)) return value;
  }
  return {};
}

// Tells a header sent with an empty value from an absent one, which header() cannot do.
bool HttpResponse::has_header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (beast::iequals(key, name)) return true;
  }
  return false;
}

boost::json::value HttpResponse::json() const {
  boost::system::error_code ec;
  auto value = boost::json::parse(body, ec);
  if (ec) throw std::runtime_error("response body is not JSON: " + body);
  return value;
}

// What one connection needs, created and dropped as a unit. The streams are declared after io and
// tls_context, so they are destroyed before the objects they refer to. After connect() has chosen,
// exactly one of plain and secure holds a stream.
struct HttpClient::Connection {
  asio::io_context io;
  asio::ssl::context tls_context{asio::ssl::context::tls_client};
  std::optional<beast::tcp_stream> plain;
  std::optional<beast::ssl_stream<beast::tcp_stream>> secure;
  beast::flat_buffer buffer;
  bool open = false;

  // The TCP layer carries the timer and the socket, so a timeout set here also covers the TLS
  // operations running above it.
  beast::tcp_stream& tcp() { return secure ? beast::get_lowest_layer(*secure) : *plain; }

  // Runs one asynchronous operation to its end; throws on failure.
  template <class Start>
  void run(std::string_view what, std::chrono::milliseconds timeout, Start start) {
    // Stays an error until the handler runs, so a run that ends without completing the operation
    // cannot pass for success.
    beast::error_code result = asio::error::would_block;
    // Must come before start(), because it sets the deadline for operations begun after it.
    tcp().expires_after(timeout);
    start([&result](beast::error_code ec, auto&&...) { result = ec; });
    // An io_context that has run out of work stays stopped. Without the restart, the second
    // operation on a connection would see run() return at once with its handler never called.
    io.restart();
    io.run();
    if (result) throw std::runtime_error(std::string(what) + ": " + result.message());
  }

  // The two streams have different types, so `operation` is a generic lambda compiled once for
  // each of them.
  template <class Operation>
  void with_stream(Operation operation) {
    if (secure) {
      operation(*secure);
    } else {
      operation(*plain);
    }
  }
};

// Opens nothing yet: the first send() connects.
HttpClient::HttpClient(std::uint16_t port, bool tls, std::string host)
    : host_(std::move(host)), port_(port), tls_(tls) {}

// Defined here because unique_ptr needs the complete Connection type to delete it, and the header
// only declares that type.
HttpClient::~HttpClient() = default;

// Replaces any earlier connection. `open` is set and the counter raised only after the TCP connect
// and, with TLS, the handshake have succeeded; a failure before that leaves `open` false, so the
// next send() starts afresh.
void HttpClient::connect() {
  connection_ = std::make_unique<Connection>();
  Connection& c = *connection_;
  // Set before the stream is built, since an SSL object takes its verify mode from the context at
  // creation.
  c.tls_context.set_verify_mode(asio::ssl::verify_none);
  tcp::resolver resolver(c.io);
  const auto endpoints = resolver.resolve(host_, std::to_string(port_));
  if (tls_) {
    c.secure.emplace(c.io, c.tls_context);
    SSL_set_tlsext_host_name(c.secure->native_handle(), host_.c_str());
  } else {
    c.plain.emplace(c.io);
  }
  c.run("connect", timeout_, [&](auto handler) { c.tcp().async_connect(endpoints, handler); });
  if (c.secure) {
    c.run("TLS handshake", timeout_, [&](auto handler) {
      c.secure->async_handshake(asio::ssl::stream_base::client, handler);
    });
  }
  c.open = true;
  ++connections_opened_;
}

// Any runtime_error on the reused connection, a timeout included, drops it and sends the request
// once more. An error on the fresh connection goes to the caller.
HttpResponse HttpClient::send(const HttpRequest& request) {
  if (connection_ && connection_->open) {
    // A kept-alive connection the server has closed meanwhile fails at once: retry once on
    // a fresh connection.
    try {
      return exchange(request);
    } catch (const std::runtime_error&) {
      close();
    }
  }
  connect();
  return exchange(request);
}

// Needs a connection_ that connect() has completed.
HttpResponse HttpClient::exchange(const HttpRequest& request) {
  Connection& c = *connection_;
  http::request<http::string_body> message;
  message.method_string(request.method);
  message.target(request.target);
  message.version(11);
  message.set(http::field::host, host_ + ":" + std::to_string(port_));
  message.set(http::field::user_agent, "vantro-test");
  // insert() keeps repeated names as separate fields, where set() would replace the earlier one.
  for (const auto& [name, value] : request.headers) message.insert(name, value);
  message.body() = request.body;
  if (request.chunked) {
    message.chunked(true);
  } else {
    message.prepare_payload();
  }
  if (!keep_alive_) message.keep_alive(false);

  // The handlers refer to locals such as message and parser; that holds because run() returns only
  // after the operation has ended.
  c.with_stream([&](auto& stream) {
    c.run("write request", timeout_,
          [&](auto handler) { http::async_write(stream, message, handler); });
  });
  http::response_parser<http::string_body> parser;
  // Lifts Beast's default limit on body size, which would turn a large answer into a read error.
  parser.body_limit(boost::none);
  // An answer to HEAD may announce a Content-Length but carries no body; without this the read
  // would wait for bytes that never come.
  if (request.method == "HEAD") parser.skip(true);
  // The buffer belongs to the connection because a read may take in bytes past the end of this
  // answer, which the next read must find.
  c.with_stream([&](auto& stream) {
    c.run("read response", timeout_,
          [&](auto handler) { http::async_read(stream, c.buffer, parser, handler); });
  });
  const auto& answer = parser.get();
  HttpResponse response{.status = answer.result_int(),
                        .headers = {},
                        .body = answer.body(),
                        .keep_alive = answer.keep_alive()};
  for (const auto& field : answer) {
    response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  // Not reused after this, but kept so that server_closed() can watch the server close it.
  if (!response.keep_alive || !keep_alive_) c.open = false;
  return response;
}

HttpResponse HttpClient::get(std::string target, Headers headers) {
  return send({.method = "GET",
               .target = std::move(target),
               .headers = std::move(headers),
               .body = {},
               .chunked = false});
}

HttpResponse HttpClient::del(std::string target, std::string body, Headers headers) {
  return send({.method = "DELETE",
               .target = std::move(target),
               .headers = std::move(headers),
               .body = std::move(body),
               .chunked = false});
}

namespace {

// Leaves a caller's own Content-Type alone, whatever its letter case, so a test can post a body of
// another type.
Headers with_json_type(Headers headers) {
  for (const auto& [name, value] : headers) {
    if (beast::iequals(name, "Content-Type")) return headers;
  }
  headers.emplace_back("Content-Type", "application/json");
  return headers;
}

}  // namespace

HttpResponse HttpClient::post(std::string target, std::string body, Headers headers) {
  return send({.method = "POST",
               .target = std::move(target),
               .headers = with_json_type(std::move(headers)),
               .body = std::move(body)});
}

HttpResponse HttpClient::put(std::string target, std::string body, Headers headers) {
  return send({.method = "PUT",
               .target = std::move(target),
               .headers = with_json_type(std::move(headers)),
               .body = std::move(body)});
}

bool HttpClient::server_closed(std::chrono::milliseconds wait) {
  if (!connection_) return true;
  Connection& c = *connection_;
  pollfd watch{.fd = c.tcp().socket().native_handle(), .events = POLLIN, .revents = 0};
  if (::poll(&watch, 1, static_cast<int>(wait.count())) == 0) return false;  // quiet: open
  if (!c.secure) {
    char byte = 0;
    // Peeking leaves a waiting byte for the next read. Data means the connection is still up; 0
    // (orderly end) or an error counts as closed.
    if (::recv(watch.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0) return false;
    close();
    return true;
  }
  // Over TLS the close notification arrives first; reading it ends the stream.
  try {
    char byte = 0;
    c.run("read", wait,
          [&](auto handler) { c.secure->async_read_some(asio::buffer(&byte, 1), handler); });
  } catch (const std::runtime_error&) {
    close();
    return true;
  }
  return false;
}

void HttpClient::close() {
  connection_.reset();
}

std::string send_raw(std::uint16_t port, std::string_view bytes,
                     std::chrono::milliseconds timeout) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  asio::write(stream.socket(), asio::buffer(bytes.data(), bytes.size()));
  std::string received;
  char chunk[4096];
  // Each completed read starts the next, so io.run() returns only when a read ends with an error:
  // the server's close or the timeout. Either way the bytes gathered so far are returned.
  std::function<void()> read_more = [&] {
    stream.async_read_some(asio::buffer(chunk), [&](beast::error_code ec, std::size_t n) {
      received.append(chunk, n);
      if (!ec) read_more();
    });
  };
  // Set once, before the first read, so the limit covers the reading as a whole and a server that
  // trickles bytes cannot extend it.
  stream.expires_after(timeout);
  read_more();
  io.run();
  return received;
}

// Each part opens with its boundary line and ends with CRLF, so parts can be chained in any order.
// value("a", "1") adds the boundary line, the disposition with name="a", an empty line and then 1.
// Nothing is escaped.
MultipartBody& MultipartBody::value(std::string_view name, std::string_view value) {
  text += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + std::string(name) +
          "\"\r\n\r\n" + std::string(value) + "\r\n";
  return *this;
}

MultipartBody& MultipartBody::file(std::string_view name, std::string_view filename,
                                   std::string_view content_type, std::string_view content) {
  text += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + std::string(name) +
          "\"; filename=\"" + std::string(filename) +
          "\"\r\nContent-Type: " + std::string(content_type) + "\r\n\r\n";
  text.append(content);
  text += "\r\n";
  return *this;
}

// Moves the text out, so call it once, after the last part.
std::string MultipartBody::finish() {
  text += "--" + boundary + "--\r\n";
  return std::move(text);
}

}  // namespace vantro::testing
