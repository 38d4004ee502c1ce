/*
 * Runs a small HTTP server on the loopback address, on a thread of its own, that plays WeChat for
 * the tests. A connection reads a request, the server records it and picks an answer by path, and
 * the connection writes it; the answer's ending then decides whether the connection reads on,
 * closes or stays open in silence. Session requests are answered by their js_code, the token and
 * text check requests by separate scripts. The test's thread sets scripts and reads records under
 * one mutex, while the lists of connections belong to the server thread alone. A script has to be
 * in place before the request it is meant for.
 */
#include "support/fake_wechat.hpp"

#include <fmt/format.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace vantro::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kSessionPath = "/sns/jscode2session";

std::string json_text(const boost::json::object& object) {
  return boost::json::serialize(object);
}

// Copies what the tests inspect out of the request. If a query key is repeated, query_keys lists
// it each time and the named field keeps the last value.
FakeWeChatRequest describe_request(const http::request<http::string_body>& request) {
  FakeWeChatRequest seen;
  seen.method = request.method_string();
  seen.target = request.target();
  seen.content_type = request[http::field::content_type];
  seen.body = request.body();
  // The parsed url is a view into seen.target, so that string must not change while it is in use.
  // If parsing fails, the path stays empty and the request later gets a 404.
  auto url = boost::urls::parse_origin_form(seen.target);
  if (!url) return seen;
  seen.path = url->path();
  for (const auto& param : url->params()) {
    seen.query_keys.push_back(param.key);
    if (param.key == "appid") seen.appid = param.value;
    if (param.key == "secret") seen.secret = param.value;
    if (param.key == "js_code") seen.js_code = param.value;
    if (param.key == "grant_type") seen.grant_type = param.value;
    if (param.key == "access_token") seen.access_token = param.value;
  }
  return seen;
}

// Whether a text check's content, title or nickname holds `marker`.
bool check_holds(const std::string& body, const std::string& marker) {
  // The overload with an error code makes a malformed body count as no match instead of throwing
  // on the server thread.
  boost::system::error_code error;
  const boost::json::value document = boost::json::parse(body, error);
  if (error || !document.is_object()) return false;
  // An empty marker is found in any string, so it matches each body that has at least one of these
  // keys with a text value.
  for (const std::string_view key : {"content", "title", "nickname"}) {
    const boost::json::value* text = document.as_object().if_contains(key);
    if (text != nullptr && text->is_string() &&
        std::string_view(text->get_string()).find(marker) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// The same address with another js_code, as a redirect's Location.
std::string target_with_code(std::string_view target, const std::string& code) {
  // With code "b", "/sns/jscode2session?appid=a&js_code=x" becomes
  // "/sns/jscode2session?appid=a&js_code=b". The result has no host, so the client stays on this
  // server.
  boost::urls::url url(target);
  url.params().set("js_code", code);
  return std::string(url.encoded_target());
}

// The response bytes; a truncated or stalled ending sends only half of the body.
std::string response_text(const FakeWeChatReply& reply, const std::string& location) {
  const auto status = static_cast<http::status>(reply.status);
  std::string text = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: application/json\r\n",
                                 reply.status, std::string_view(http::obsolete_reason(status)));
  std::string_view body = reply.body;
  if (!location.empty()) text += fmt::format("Location: {}\r\n", location);
  text += fmt::format("Content-Length: {}\r\n\r\n", body.size());
  // The cut comes after Content-Length was written from the full size: a body of 40 bytes is
  // announced as 40 and sent as 20, so the client knows that more is due.
  if (reply.ending != FakeWeChatReply::Ending::kComplete) body = body.substr(0, body.size() / 2);
  text += body;
  return text;
}

}  // namespace

FakeWeChatReply FakeWeChatReply::Body(std::string body, unsigned status) {
  FakeWeChatReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

FakeWeChatReply FakeWeChatReply::OpenId(std::string openid, std::string session_key) {
  return Body(json_text({{"openid", openid}, {"session_key", session_key}}));
}

FakeWeChatReply FakeWeChatReply::InvalidCode() {
  return Body(json_text({{"errcode", 40029}, {"errmsg", "invalid code"}}));
}

FakeWeChatReply FakeWeChatReply::NotJson() {
  return Body("<html><body>upstream unavailable</body></html>");
}

// With an openid the failed reply also carries what a successful one would, which exposes a client
// that ignores the status or the errcode.
FakeWeChatReply FakeWeChatReply::ServerError(std::string openid) {
  boost::json::object body{{"errcode", -1}, {"errmsg", "system error"}};
  if (!openid.empty()) body["openid"] = openid;
  return Body(json_text(body), 500);
}

// The errcode is a string where the other replies have a number, next to a usable openid.
FakeWeChatReply FakeWeChatReply::OpenIdWithMistypedErrcode(std::string openid) {
  return Body(json_text({{"errcode", "x"}, {"errmsg", "ok"}, {"openid", openid}}));
}

FakeWeChatReply FakeWeChatReply::RedirectTo(std::string code) {
  // The redirect's own body carries an openid that a client must not take for the reply.
  FakeWeChatReply reply = Body(json_text({{"openid", "openid-of-the-redirect"}}), 302);
  reply.redirect_to_code = std::move(code);
  return reply;
}

FakeWeChatReply FakeWeChatReply::Check(std::string suggest, int label, std::string trace_id) {
  return Body(json_text({{"errcode", 0},
                         {"errmsg", "ok"},
                         {"result", {{"suggest", suggest}, {"label", label}}},
                         {"detail", boost::json::array{}},
                         {"trace_id", trace_id}}));
}

FakeWeChatReply FakeWeChatReply::Error(int errcode, std::string errmsg) {
  return Body(json_text({{"errcode", errcode}, {"errmsg", errmsg}}));
}

FakeWeChatReply FakeWeChatReply::NoAnswer() {
  FakeWeChatReply reply;
  reply.ending = Ending::kNoAnswer;
  return reply;
}

// Sends half of the body and then closes the connection, so the client meets an early end of the
// stream.
FakeWeChatReply FakeWeChatReply::Truncated(std::string openid) {
  FakeWeChatReply reply = OpenId(std::move(openid));
  reply.ending = Ending::kTruncated;
  return reply;
}

// Sends the same half but leaves the connection open, so the client waits until its own timeout.
FakeWeChatReply FakeWeChatReply::Stalled(std::string openid) {
  FakeWeChatReply reply = OpenId(std::move(openid));
  reply.ending = Ending::kStalled;
  return reply;
}

struct FakeWeChat::Impl {
  class Connection;

  // Declared first so that it is destroyed last, after every socket made on it.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  // Written before the server thread starts and only read afterwards, so it needs no lock.
  std::uint16_t port = 0;
  std::thread thread;

  // Shared with the test's thread.
  mutable std::mutex mutex;
  mutable std::condition_variable request_arrived;
  // Keyed by js_code. A code without an entry gets the invalid code reply.
  std::map<std::string, FakeWeChatReply> replies;
  // How many requests with a js_code must have gathered before they are answered. The entry is
  // erased once they are released.
  std::map<std::string, std::size_t> barriers;
  std::vector<FakeWeChatRequest> seen;
  // Counts connections, not requests: one connection can carry several requests, so this may be
  // smaller than the size of seen.
  std::size_t accepted = 0;
  // While set, it answers each token request. While empty, new numbered tokens are issued.
  std::optional<FakeWeChatReply> token_reply;
  std::vector<std::string> tokens;
  std::map<std::string, int> refused_tokens;
  // A vector, not a map, because the first marker that matches wins and the order of insertion
  // must be kept.
  std::vector<std::pair<std::string, FakeWeChatReply>> check_replies;
  std::size_t checks_passed = 0;

  // The server thread's own: connections held open, and answers waiting at a barrier.
  std::vector<std::shared_ptr<Connection>> held;
  std::map<std::string, std::vector<std::shared_ptr<Connection>>> waiting;

  void accept();
  void on_request(const std::shared_ptr<Connection>& connection, FakeWeChatRequest request);
  void answer(const std::shared_ptr<Connection>& connection, const std::string& code);
  // The answers of the server API, chosen under the lock.
  FakeWeChatReply token_answer();
  FakeWeChatReply check_answer(const FakeWeChatRequest& request);
  void send(const std::shared_ptr<Connection>& connection, const FakeWeChatReply& reply);
};

// One accepted connection: reads requests one after another and writes what it is told.
class FakeWeChat::Impl::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, Impl& owner) : socket_(std::move(socket)), owner_(owner) {}

  // The handler holds a shared pointer, which keeps the connection alive while the read is
  // pending. On an error nothing new is started, so the last reference goes and the socket closes.
  // The buffer is not cleared, as it may already hold the start of the next request.
  void read_request() {
    request_ = {};
    http::async_read(socket_, buffer_, request_,
                     [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                       if (!error) self->owner_.on_request(self, describe_request(self->request_));
                     });
  }

  const std::string& target() const { return target_; }
  void remember_target() { target_ = request_.target(); }

  void write(const FakeWeChatReply& reply, const std::string& location) {
    // async_write only refers to the bytes, so they live in a member until the handler runs. The
    // ending is copied because the reply may be gone by then.
    out_ = response_text(reply, location);
    const FakeWeChatReply::Ending ending = reply.ending;
    asio::async_write(
        socket_, asio::buffer(out_),
        [self = shared_from_this(), ending](boost::system::error_code error, std::size_t) {
          if (!error) self->after_write(ending);
        });
  }

 private:
  void after_write(FakeWeChatReply::Ending ending) {
    switch (ending) {
      case FakeWeChatReply::Ending::kComplete:
        read_request();
        break;
      case FakeWeChatReply::Ending::kTruncated:
        socket_.close();
        break;
      default:
        // Reached after a stalled reply. The reference kept here outlives the handler; without it
        // the connection would be destroyed and the client would see a close instead of silence.
        owner_.held.push_back(shared_from_this());
        break;
    }
  }

  tcp::socket socket_;
  Impl& owner_;
  boost::beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  std::string target_;
  std::string out_;
};

// Takes one connection and then arms itself again. An error ends the chain, and no further
// connections are accepted.
void FakeWeChat::Impl::accept() {
  acceptor.async_accept([this](boost::system::error_code error, tcp::socket socket) {
    if (error) return;
    {
      std::lock_guard lock(mutex);
      ++accepted;
    }
    // No variable keeps the new connection: its pending read holds the only reference.
    std::make_shared<Connection>(std::move(socket), *this)->read_request();
    accept();
  });
}

void FakeWeChat::Impl::on_request(const std::shared_ptr<Connection>& connection,
                                  FakeWeChatRequest request) {
  connection->remember_target();
  // Copied now because the request is moved into the record below.
  const std::string code = request.js_code;
  const bool known_path = request.path == kSessionPath;
  std::optional<FakeWeChatReply> api_reply;
  std::size_t barrier = 0;
  {
    std::lock_guard lock(mutex);
    // Both answer functions use shared state and rely on the lock held here. They must not take it
    // themselves, since std::mutex is not recursive.
    if (request.method == "POST" && request.path == kFakeTokenPath) api_reply = token_answer();
    if (request.method == "POST" && request.path == kFakeCheckPath) {
      api_reply = check_answer(request);
    }
    // Recorded before any waiting at a barrier, so a test can wait for held requests to arrive.
    seen.push_back(std::move(request));
    if (auto found = barriers.find(code); known_path && found != barriers.end()) {
      barrier = found->second;
    }
  }
  request_arrived.notify_all();

  if (api_reply) {
    send(connection, *api_reply);
    return;
  }
  // Also reached by requests for the token or check path that use a method other than POST.
  if (!known_path) {
    connection->write(FakeWeChatReply::Body("not found", 404), "");
    return;
  }
  if (barrier == 0) {
    answer(connection, code);
    return;
  }
  // With a barrier of 2, the first connection is queued and left waiting. The second brings the
  // queue to 2, the barrier is erased and both are answered; a third request with that code is
  // answered at once.
  auto& queue = waiting[code];
  queue.push_back(connection);
  if (queue.size() < barrier) return;
  {
    std::lock_guard lock(mutex);
    barriers.erase(code);
  }
  // The exchange leaves an empty queue behind, so a new barrier for the same code starts counting
  // from zero.
  for (const auto& waiter : std::exchange(queue, {})) answer(waiter, code);
}

void FakeWeChat::Impl::answer(const std::shared_ptr<Connection>& connection,
                              const std::string& code) {
  FakeWeChatReply reply = FakeWeChatReply::InvalidCode();
  {
    // The reply is looked up when the answer is due, so one set while requests wait at a barrier
    // still applies. It is copied under the lock and written without it.
    std::lock_guard lock(mutex);
    if (auto found = replies.find(code); found != replies.end()) reply = found->second;
  }
  if (reply.ending == FakeWeChatReply::Ending::kNoAnswer) {
    held.push_back(connection);
    return;
  }
  std::string location;
  if (!reply.redirect_to_code.empty()) {
    location = target_with_code(connection->target(), reply.redirect_to_code);
  }
  connection->write(reply, location);
}

// The caller holds the mutex. Numbering follows the tokens already issued, so the first is
// "fake-access-token-1". A scripted reply adds nothing to that list.
FakeWeChatReply FakeWeChat::Impl::token_answer() {
  if (token_reply) return *token_reply;
  tokens.push_back(fmt::format("fake-access-token-{}", tokens.size() + 1));
  return FakeWeChatReply::Body(json_text({{"access_token", tokens.back()}, {"expires_in", 7200}}));
}

// The caller holds the mutex. A refused token comes before the markers, as its text is not looked
// at, and a text without a known marker passes. Only such passes advance the trace number.
FakeWeChatReply FakeWeChat::Impl::check_answer(const FakeWeChatRequest& request) {
  if (auto refused = refused_tokens.find(request.access_token); refused != refused_tokens.end()) {
    return FakeWeChatReply::Error(refused->second, "access_token expired rid: fake");
  }
  for (const auto& [marker, reply] : check_replies) {
    if (check_holds(request.body, marker)) return reply;
  }
  return FakeWeChatReply::Check("pass", 100, fmt::format("trace-pass-{}", ++checks_passed));
}

// Sends a server API answer. A redirect code in the reply has no effect here, because the location
// is left empty.
void FakeWeChat::Impl::send(const std::shared_ptr<Connection>& connection,
                            const FakeWeChatReply& reply) {
  if (reply.ending == FakeWeChatReply::Ending::kNoAnswer) {
    held.push_back(connection);
    return;
  }
  connection->write(reply, "");
}

FakeWeChat::FakeWeChat() : impl_(std::make_unique<Impl>()) {
  // Port 0 lets the system choose a free port, so several servers can run side by side. The chosen
  // number is read back after binding.
  const tcp::endpoint loopback(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(loopback.protocol());
  impl_->acceptor.bind(loopback);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Must come before the thread starts: run() returns at once when the io_context has no work, and
  // the pending accept is that work.
  impl_->accept();
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

FakeWeChat::~FakeWeChat() {
  // The pending accept would keep run() going, so the stop has to come before the join. The join
  // in turn ensures that no handler is still using the members when they are destroyed.
  impl_->io.stop();
  impl_->thread.join();
  // The connections close as the members go, the held ones first, then those whose pending
  // handlers the io_context still owns.
}

std::uint16_t FakeWeChat::port() const {
  return impl_->port;
}

// Ends in "?" so that query parameters can be appended directly.
std::string FakeWeChat::site() const {
  return fmt::format("http://127.0.0.1:{}{}?", port(), kSessionPath);
}

void FakeWeChat::set_reply(const std::string& code, FakeWeChatReply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->replies[code] = std::move(reply);
}

// Works once per call. If fewer than count requests arrive, they stay unanswered until the server
// is destroyed.
void FakeWeChat::hold_until(const std::string& code, std::size_t count) {
  std::lock_guard lock(impl_->mutex);
  impl_->barriers[code] = count;
}

std::vector<FakeWeChatRequest> FakeWeChat::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

std::vector<FakeWeChatRequest> FakeWeChat::requests_to(std::string_view path) const {
  std::vector<FakeWeChatRequest> found;
  // requests() returns a copy, so moving entries out of it leaves the server's record whole.
  for (FakeWeChatRequest& request : requests()) {
    if (request.path == path) found.push_back(std::move(request));
  }
  return found;
}

std::string FakeWeChat::api_site() const {
  return fmt::format("http://127.0.0.1:{}", port());
}

void FakeWeChat::set_token_reply(std::optional<FakeWeChatReply> reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->token_reply = std::move(reply);
}

std::vector<std::string> FakeWeChat::tokens_issued() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->tokens;
}

// Covers only the tokens issued up to now. A client that fetches a new one afterwards is accepted
// again.
void FakeWeChat::refuse_tokens_issued(int errcode) {
  std::lock_guard lock(impl_->mutex);
  for (const std::string& token : impl_->tokens) impl_->refused_tokens[token] = errcode;
}

void FakeWeChat::set_check_reply(const std::string& marker, FakeWeChatReply reply) {
  std::lock_guard lock(impl_->mutex);
  // A known marker gets its new reply in place and keeps its position, so its rank among the other
  // markers does not change.
  for (auto& [known, known_reply] : impl_->check_replies) {
    if (known == marker) {
      known_reply = std::move(reply);
      return;
    }
  }
  impl_->check_replies.emplace_back(marker, std::move(reply));
}

std::size_t FakeWeChat::connections_accepted() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

// Counts the requests to all paths since the server started, not since this call, so it returns at
// once if enough have already arrived. False means the timeout passed first.
bool FakeWeChat::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->request_arrived.wait_for(lock, timeout,
                                         [&] { return impl_->seen.size() >= count; });
}

}  // namespace vantro::testing
