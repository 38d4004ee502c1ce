// A code-to-session endpoint for the API benchmark: plain HTTP on loopback, answering every
// GET with {"openid":"<js_code>","session_key":"k"}, so that one login code is one user.
// Asynchronous, one I/O thread per core, so that it costs the server under test little.
//   bench_fake_code_session PORT
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <boost/url/parse.hpp>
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

// The js_code of a request target, decoded; empty when there is none.
std::string js_code_of(beast::string_view target) {
  // The parsed URL is a view into `target`, while the value returned is a decoded copy:
  // "/s?js_code=a%2Fb" gives "a/b". A target that does not parse counts as having no code.
  const auto url = boost::urls::parse_origin_form({target.data(), target.size()});
  if (!url) return {};
  const auto found = url->params().find("js_code");
  return found == url->params().end() ? std::string() : (*found).value;
}

std::string session_reply(const std::string& open_id) {
  return boost::json::serialize(boost::json::object{{"openid", open_id}, {"session_key", "k"}});
}

// One connection, alternating between read() and answer(). Each pending operation's handler holds
// a shared_ptr to the session, which is what keeps it alive; when a handler starts nothing new,
// the last reference goes and the socket closes with it.
class Session : public std::enable_shared_from_this<Session> {
 public:
  explicit Session(tcp::socket socket) : stream_(std::move(socket)) {}

  void read() {
    // Beast needs an empty message to read into, and on a kept connection this one still holds the
    // previous request.
    request_ = {};
    http::async_read(stream_, buffer_, request_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (!ec) self->answer();
                     });
  }

 private:
  void answer() {
    response_ = {http::status::ok, request_.version()};
    response_.set(http::field::content_type, "application/json");
    if (request_.method() == http::verb::get) {
      response_.body() = session_reply(js_code_of(request_.target()));
    } else {
      response_.result(http::status::method_not_allowed);
    }
    // Follows the client's wish, and the write handler reads it back to decide whether to read
    // again.
    response_.keep_alive(request_.keep_alive());
    // Sets the Content-Length from the body, so it has to come after the body is filled in.
    response_.prepare_payload();
    http::async_write(stream_, response_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (!ec && self->response_.keep_alive()) self->read();
                      });
  }

  beast::tcp_stream stream_;
  // Outlives a single read because it may already hold the first bytes of the next request.
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  http::response<http::string_body> response_;
};

// Keeps one accept pending at a time and renews it even after an error. The strand keeps one
// connection's handlers from running at the same time, though all threads run the same context.
void accept(tcp::acceptor& acceptor, asio::io_context& io) {
  acceptor.async_accept(asio::make_strand(io),
                        [&acceptor, &io](beast::error_code ec, tcp::socket socket) {
                          if (!ec) {
                            socket.set_option(tcp::no_delay(true));
                            std::make_shared<Session>(std::move(socket))->read();
                          }
                          accept(acceptor, io);
                        });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
    return 2;
  }
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  asio::io_context io(static_cast<int>(threads));
  tcp::acceptor acceptor(
      io, {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(argv[1]))});
  // Must precede run(), which would return at once on a context without work.
  accept(acceptor, io);
  std::vector<std::thread> workers;
  // Starts at 1 because the main thread is the remaining one: 4 cores give 3 workers.
  for (unsigned i = 1; i < threads; ++i) workers.emplace_back([&io] { io.run(); });
  io.run();
}
