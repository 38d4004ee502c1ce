/*
 * Sets up an accepted socket and hands it to a plain or TLS connection object. On the TLS port a
 * TlsDetector first reads some bytes: a handshake goes on to TlsConnection, other input gets a
 * fixed answer and a short drain before closing. Pending handlers hold a shared_ptr to the
 * detector, which keeps it alive between steps. It holds the environment and TLS context by
 * reference, so both must outlive it.
 */
#include "http/accept.hpp"

#include <fmt/format.h>

#include <boost/asio/ssl/error.hpp>

#include "http/plain_log.hpp"

namespace vantro::http::detail {

namespace {

// Every TLS connection starts with a handshake record.
constexpr unsigned char kTlsHandshakeRecord = 0x16;

constexpr std::string_view kPlainHttpToTlsAnswer =
    "HTTP/1.0 400 Bad Request\r\n\r\nClient sent an HTTP request to an HTTPS server.\n";

std::string handshake_failure_text(const beast::error_code& ec) {
  // A client that hangs up before sending anything and one that cuts the TLS stream mid-handshake
  // are logged alike.
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) return "EOF";
  if (ec == beast::error::timeout) return "i/o timeout";
  return ec.message();
}

void log_handshake_failure(const Peer& peer, const beast::error_code& ec) {
  plain_log(fmt::format("http: TLS handshake error from {}: {}", format_endpoint(peer.endpoint),
                        handshake_failure_text(ec)));
}

// Reads the first byte of a connection to the TLS port: a handshake goes on as TLS, anything
// else is answered as a plain-HTTP request and closed.
class TlsDetector : public std::enable_shared_from_this<TlsDetector> {
 public:
  TlsDetector(const ConnectionEnv& env, beast::tcp_stream stream, asio::ssl::context& tls,
              Peer peer)
      : env_(env), stream_(std::move(stream)), tls_(tls), peer_(std::move(peer)) {}

  // Needs an owning shared_ptr, because shared_from_this throws without one. The deadline also
  // ends the wait for a client that connects and stays silent.
  void run() {
    stream_.expires_after(env_.timeouts.tls_handshake);
    stream_.async_read_some(buffer_.prepare(512),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->on_first_bytes(ec, n);
                            });
  }

 private:
  void on_first_bytes(beast::error_code ec, std::size_t n) {
    if (ec) {
      log_handshake_failure(peer_, ec);
      return stream_.close();
    }
    buffer_.commit(n);
    const auto* first = static_cast<const unsigned char*>(buffer_.data().data());
    if (*first == kTlsHandshakeRecord) {
      stream_.expires_never();  // the connection keeps its own deadlines
      // The bytes already read travel with the stream, since the handshake has to see its record
      // from the start.
      std::make_shared<TlsConnection>(env_, std::move(stream_), tls_, peer_, std::move(buffer_))
          ->run();
      return;
    }
    answer_plain_http();
  }

  void answer_plain_http() {
    stream_.expires_after(env_.timeouts.write);
    asio::async_write(
        stream_, asio::buffer(kPlainHttpToTlsAnswer.data(), kPlainHttpToTlsAnswer.size()),
        [self = shared_from_this()](beast::error_code, std::size_t) {
          beast::error_code ignored;
          // Only the sending side closes: the client sees the end of the answer while drain can
          // still read.
          self->stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
          // Set once and not renewed by drain, so a client that keeps sending is still cut off
          // when the linger time ends.
          self->stream_.expires_after(self->env_.timeouts.linger);
          self->drain();
        });
  }

  // Reads the rest of the request for a moment so the client sees the answer, not a reset.
  void drain() {
    // What was read is thrown away, which keeps the buffer from growing.
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(16 * 1024),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) return self->stream_.close();
                              self->drain();
                            });
  }

  const ConnectionEnv& env_;
  beast::tcp_stream stream_;
  asio::ssl::context& tls_;
  Peer peer_;
  beast::flat_buffer buffer_;
};

// An IPv4 client of a dual-stack listener shows as its IPv4 address.
asio::ip::address unmapped(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

}  // namespace

void TlsConnection::on_handshake(beast::error_code ec, std::size_t used) {
  if (ec) {
    log_handshake_failure(peer(), ec);
    return finish();
  }
  // Drops the prefetched bytes the handshake consumed, so that read_header does not take them for
  // request data.
  buffer_.consume(used);
  read_header();
}

std::string format_endpoint(const asio::ip::tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), endpoint.port());
  return fmt::format("{}:{}", address.to_string(), endpoint.port());
}

void start_connection(const ConnectionEnv& env, asio::ip::tcp::socket socket,
                      asio::ssl::context* tls) {
  beast::error_code ec;
  Peer peer{.endpoint = socket.remote_endpoint(ec), .tls = tls != nullptr, .ip = {}};
  if (ec) return;  // the client is already gone
  peer.endpoint.address(unmapped(peer.endpoint.address()));
  peer.ip = peer.endpoint.address().to_string();
  socket.set_option(asio::ip::tcp::no_delay(true), ec);
  beast::tcp_stream stream(std::move(socket));
  if (!tls) {
    std::make_shared<PlainConnection>(env, std::move(stream), std::move(peer))->run();
    return;
  }
  std::make_shared<TlsDetector>(env, std::move(stream), *tls, std::move(peer))->run();
}

}  // namespace vantro::http::detail
