// The ceiling for the engine's benchmark: the least a Beast server can do per request (read
// it, answer the same 404, keep the connection), on one I/O thread per core, each with its
// own I/O context.
//   bench_ceiling_server PORT [CERT_PEM KEY_PEM]
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// One connection over either a plain or a TLS stream, with the same read and answer loop for both.
// The handlers' shared_ptr keeps it alive, so it must be created by make_shared before read() is
// called.
template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
 public:
  explicit Session(Stream stream) : stream_(std::move(stream)) {}

  void read() {
    request_ = {};
    // `this->` is required because the base class depends on the template parameter.
    http::async_read(stream_, buffer_, request_,
                     [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                       if (!ec) self->answer();
                     });
  }

  // Lets accept() run the TLS handshake on the session's own stream before the first read().
  Stream& stream() { return stream_; }

 private:
  void answer() {
    response_ = {http::status::not_found, request_.version()};
    response_.set(http::field::content_type, "text/plain");
    response_.body() = "404 page not found";
    response_.keep_alive(request_.keep_alive());
    response_.prepare_payload();
    // The response is a member because it has to stay in place until the write completes.
    http::async_write(stream_, response_,
                      [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                        if (!ec && self->response_.keep_alive()) self->read();
                      });
  }

  Stream stream_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  http::response<http::string_body> response_;
};

// Connections go round the I/O contexts, one context per thread, as the server's do.
void accept(tcp::acceptor& acceptor, std::vector<std::unique_ptr<asio::io_context>>& ios,
            std::size_t next, asio::ssl::context* tls) {
  // With 4 contexts, connections 0 to 3 go to contexts 0 to 3 and connection 4 to context 0 again.
  // A failed accept uses up a turn as well.
  asio::io_context& io = *ios[next % ios.size()];
  // The new socket is bound to a strand of `io`, but this handler runs on the acceptor's context;
  // the session's own handlers then run on the socket's strand.
  acceptor.async_accept(asio::make_strand(io), [&acceptor, &ios, next, tls](beast::error_code ec,
                                                                            tcp::socket socket) {
    if (!ec) {
      socket.set_option(tcp::no_delay(true));
      if (!tls) {
        std::make_shared<Session<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)))->read();
      } else {
        auto session = std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(
            beast::ssl_stream<beast::tcp_stream>(std::move(socket), *tls));
        // No request can be read before the handshake is done. If it fails, the handler lets go of
        // the last reference and the connection closes.
        session->stream().async_handshake(asio::ssl::stream_base::server,
                                          [session](beast::error_code ec) {
                                            if (!ec) session->read();
                                          });
      }
    }
    accept(acceptor, ios, next + 1, tls);
  });
}

}  // namespace

int main(int argc, char** argv) {
  // A certificate without its key is refused: the two come together or not at all.
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: %s PORT [CERT_PEM KEY_PEM]\n", argv[0]);
    return 2;
  }
  // Stays null for plain HTTP, which is how accept() chooses the stream type. Sessions refer to
  // it, so it lives in main.
  std::unique_ptr<asio::ssl::context> tls;
  if (argc == 4) {
    tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    tls->use_certificate_chain_file(argv[2]);
    tls->use_private_key_file(argv[3], asio::ssl::context::pem);
  }
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::unique_ptr<asio::io_context>> ios;
  // Without a guard, a context that has no connection yet would be out of work and its run() would
  // return at once, leaving later connections without a thread.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;
  for (unsigned i = 0; i < threads; ++i) {
    // Held by pointer because an io_context cannot be moved; the hint of 1 says that a single
    // thread runs it.
    ios.push_back(std::make_unique<asio::io_context>(1));
    keep_running.push_back(asio::make_work_guard(*ios.back()));
  }
  tcp::acceptor acceptor(
      *ios[0], {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(argv[1]))});
  accept(acceptor, ios, 0, tls.get());
  std::vector<std::thread> workers;
  // Captures the context itself, not the loop variable, which changes while the threads start.
  // Context 0 is left to the main thread.
  for (unsigned i = 1; i < threads; ++i) workers.emplace_back([&io = *ios[i]] { io.run(); });
  ios[0]->run();
}
