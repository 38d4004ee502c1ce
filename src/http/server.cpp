#include "http/server.hpp"

#include <fmt/format.h>

#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "http/accept.hpp"
#include "http/worker_pool.hpp"

namespace vantro::http {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto kAcceptRetryFirst = std::chrono::milliseconds(5);
constexpr auto kAcceptRetryMax = std::chrono::seconds(1);

// Errors after which accepting goes on after a pause (out of descriptors or memory, or a
// client that went away while it was being accepted).
bool is_temporary_accept_error(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec == asio::error::try_again || ec.value() == ENFILE;
}

// "open <file>: No such file or directory" when the file cannot be read; otherwise the
// TLS library's reason.
std::expected<void, std::string> check_readable(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return std::unexpected(fmt::format("open {}: {}", path, std::strerror(errno)));
  std::fclose(file);
  return {};
}

// TLS 1.2 suites of the widely used "intermediate" server profile (Mozilla's Server Side
// TLS guidelines): ECDHE key exchange for forward secrecy, AEAD ciphers only,
// in the server's order of preference. TLS 1.3 suites are all of that kind and keep
// OpenSSL's defaults.
constexpr const char* kTls12CipherSuites =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* kTlsGroups = "X25519:P-256:P-384";

// TLS 1.2 and 1.3 only, the suites and curves above, no compression, no renegotiation.
std::expected<void, std::string> limit_protocols(asio::ssl::context& context) {
  SSL_CTX* native = context.native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  SSL_CTX_set_options(
      native, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  if (SSL_CTX_set_cipher_list(native, kTls12CipherSuites) != 1 ||
      SSL_CTX_set1_groups_list(native, kTlsGroups) != 1) {
    return std::unexpected("tls: the cipher suites or curves are not supported");
  }
  return {};
}

std::expected<std::unique_ptr<asio::ssl::context>, std::string> load_tls(const TlsFiles& files) {
  for (const std::string& path : {files.certificate_file, files.private_key_file}) {
    if (auto readable = check_readable(path); !readable) return std::unexpected(readable.error());
  }
  auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  if (auto limited = limit_protocols(*context); !limited) return std::unexpected(limited.error());
  boost::system::error_code ec;
  context->use_certificate_chain_file(files.certificate_file, ec);
  if (!ec) context->use_private_key_file(files.private_key_file, asio::ssl::context::pem, ec);
  if (ec) return std::unexpected(fmt::format("tls: {}", ec.message()));
  return context;
}

struct HostPort {
  std::string host;
  std::string port;
};

// "0.0.0.0:8002", ":8002", "[::1]:0", "localhost:8080".
std::optional<HostPort> split_address(std::string_view address) {
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = address.substr(0, colon);
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  return HostPort{std::string(host), std::string(address.substr(colon + 1))};
}

}  // namespace

// Destruction order matters. Destroying the I/O contexts destroys the connections that their
// pending handlers still hold; they leave the live set, give their bodies' budget back, drop
// their spill files' strands and use the TLS context, so all of that is declared before them
// (and outlives them). What belongs to the first I/O context (acceptor, timers, signals) is
// declared after it.
struct HttpServer::State {
  const Engine& engine;
  ServerOptions options;
  std::unique_ptr<asio::ssl::context> tls;
  LiveConnections live;
  BodyBudget body_budget{options.max_bodies_in_memory, options.max_spilled_bodies};
  std::optional<WorkerPool> workers;
  std::optional<asio::thread_pool> spill_writers;
  std::optional<detail::ConnectionEnv> env;
  // The first I/O context runs the acceptor, the signals and the graceful stop besides its
  // share of the connections; each I/O thread runs one context, and a connection stays on
  // the context that accepted it. Events of one connection then never pass between threads,
  // which costs a wake-up of another thread (and its context switch) per event when many
  // threads share one context. With one thread per context, a connection's handlers never run
  // at once, so they need no strand. The other contexts outlive the first: its pending accept
  // holds the socket of the next connection, made on the context that will serve it.
  std::vector<std::unique_ptr<asio::io_context>> more_ios;
  asio::io_context io{1};
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;
  std::size_t next_io = 0;
  // The acceptor, its retry timer and the graceful stop run on one strand.
  asio::strand<asio::io_context::executor_type> control = asio::make_strand(io);
  tcp::acceptor acceptor{control};
  asio::steady_timer retry_timer{control};
  std::chrono::milliseconds retry_delay = kAcceptRetryFirst;
  std::optional<asio::signal_set> signals;
  int stop_signal = 0;
  std::atomic<bool> stopping = false;
  std::atomic<bool> started = false;  // the workers exist
  asio::steady_timer drain_timer{control};
  std::chrono::steady_clock::time_point drain_deadline;
  std::atomic<std::size_t> abandoned = 0;
  std::vector<std::thread> io_threads;
  std::mutex mutex;
  std::string failure;
  bool stopped = false;

  State(const Engine& e, ServerOptions o) : engine(e), options(o) {}

  void accept() {
    acceptor.async_accept(next_connection_context(),
                          [this](boost::system::error_code ec, tcp::socket socket) {
                            if (!ec) {
                              retry_delay = kAcceptRetryFirst;
                              detail::start_connection(*env, std::move(socket), tls.get());
                              return accept();
                            }
                            if (ec == asio::error::operation_aborted) return;
                            if (is_temporary_accept_error(ec)) return retry_accept();
                            fail(fmt::format("accept: {}", ec.message()));
                          });
  }

  // Round robin over the I/O contexts; only the acceptor's strand calls it.
  asio::io_context& next_connection_context() {
    const std::size_t index = next_io++ % (more_ios.size() + 1);
    return index == 0 ? io : *more_ios[index - 1];
  }

  void stop_io() {
    io.stop();
    for (auto& context : more_ios) context->stop();
  }

  void retry_accept() {
    retry_timer.expires_after(retry_delay);
    retry_delay = std::min<std::chrono::milliseconds>(retry_delay * 2, kAcceptRetryMax);
    retry_timer.async_wait([this](boost::system::error_code ec) {
      if (!ec) accept();
    });
  }

  void await_signal() {
    signals->async_wait([this](boost::system::error_code ec, int signal) {
      if (ec) return;
      if (stop_signal != 0) std::_Exit(128 + signal);  // asked twice: no more waiting
      stop_signal = signal;
      stopping = true;
      begin_drain();
      await_signal();
    });
  }

  void begin_drain() {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    retry_timer.cancel();
    drain_deadline = std::chrono::steady_clock::now() + options.timeouts.stop_grace;
    live.drain();
    watch_drain();
  }

  // Polls rather than counting down per connection: a stop happens once per process.
  void watch_drain() {
    const std::size_t open = live.size();
    if (open == 0 || std::chrono::steady_clock::now() >= drain_deadline) {
      abandoned = open;
      return stop_io();
    }
    drain_timer.expires_after(std::chrono::milliseconds(20));
    drain_timer.async_wait([this](boost::system::error_code ec) {
      if (!ec) watch_drain();
    });
  }

  void fail(std::string text) {
    {
      std::lock_guard lock(mutex);
      failure = std::move(text);
    }
    stop_io();
  }
};

const Engine& HttpServer::engine() const {
  return state_->engine;
}

HttpServer::HttpServer(const Engine& engine, ServerOptions options)
    : state_(std::make_unique<State>(engine, options)) {}

HttpServer::~HttpServer() {
  stop();
}

std::expected<void, std::string> HttpServer::listen(std::string_view address,
                                                    const std::optional<TlsFiles>& tls) {
  if (tls) {
    auto context = load_tls(*tls);
    if (!context) return std::unexpected(context.error());
    state_->tls = std::move(*context);
  }
  const auto fail = [&](std::string_view step, const boost::system::error_code& ec) {
    return std::unexpected(fmt::format("listen tcp {}: {}: {}", address, step, ec.message()));
  };
  const auto parts = split_address(address);
  if (!parts)
    return std::unexpected(fmt::format("listen tcp {}: missing port in address", address));
  boost::system::error_code ec;
  tcp::resolver resolver(state_->io);
  const auto endpoints = resolver.resolve(parts->host.empty() ? "0.0.0.0" : parts->host,
                                          parts->port, tcp::resolver::passive, ec);
  if (ec || endpoints.empty()) return fail("lookup", ec);
  const tcp::endpoint endpoint = endpoints.begin()->endpoint();
  tcp::acceptor& acceptor = state_->acceptor;
  if (acceptor.open(endpoint.protocol(), ec); ec) return fail("socket", ec);
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (acceptor.bind(endpoint, ec); ec) return fail("bind", ec);
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) return fail("listen", ec);
  return {};
}

std::uint16_t HttpServer::port() const {
  boost::system::error_code ec;
  return state_->acceptor.local_endpoint(ec).port();
}

void HttpServer::start() {
  // A peer that closes while we write must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  State& s = *state_;
  s.workers.emplace(WorkerPoolLimits{
      .steady_threads = std::min(kSteadyWorkerThreads, s.options.worker_threads),
      .max_threads = s.options.worker_threads,
      .grow_after = kWorkerWaitBeforeGrowth,
      .retire_after = kSpareWorkerLifetime,
      .max_queued = s.options.max_queued_requests});
  s.spill_writers.emplace(kSpillWriterThreads);
  s.env.emplace(detail::ConnectionEnv{.engine = s.engine,
                                      .workers = *s.workers,
                                      .timeouts = s.options.timeouts,
                                      .live = s.live,
                                      .body_budget = s.body_budget,
                                      .spill_writers = *s.spill_writers});
  std::size_t threads = s.options.io_threads;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  // Each context runs until the server stops it, also while it has no connection.
  s.keep_running.push_back(asio::make_work_guard(s.io));
  for (std::size_t i = 1; i < threads; ++i) {
    s.more_ios.push_back(std::make_unique<asio::io_context>(1));
    s.keep_running.push_back(asio::make_work_guard(*s.more_ios.back()));
  }
  s.accept();
  s.io_threads.emplace_back([&s] { s.io.run(); });
  for (auto& context : s.more_ios) {
    s.io_threads.emplace_back([&context = *context] { context.run(); });
  }
  s.started = true;
}

std::expected<void, std::string> HttpServer::wait() {
  for (auto& thread : state_->io_threads) {
    if (thread.joinable()) thread.join();
  }
  std::lock_guard lock(state_->mutex);
  if (!state_->failure.empty()) return std::unexpected(state_->failure);
  return {};
}

void HttpServer::stop_on_signals() {
  State& s = *state_;
  asio::dispatch(s.control, [&s] {
    s.signals.emplace(s.control, SIGINT, SIGTERM);
    s.await_signal();
  });
}

bool HttpServer::stopping() const {
  return state_->stopping;
}

HttpServer::Load HttpServer::load() const {
  const State& s = *state_;
  return Load{.connections = s.live.size(),
              .body_bytes_in_memory = s.body_budget.in_use(BodyBudget::Store::memory),
              .body_bytes_in_files = s.body_budget.in_use(BodyBudget::Store::files),
              .worker_threads = s.started ? s.workers->threads() : 0,
              .worker_queued = s.started ? s.workers->queued() : 0};
}

Stopped HttpServer::stop_outcome() const {
  return Stopped{.signal = state_->stop_signal, .abandoned = state_->abandoned};
}

void HttpServer::stop() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    if (s.stopped) return;
    s.stopped = true;
  }
  s.stop_io();
  for (auto& thread : s.io_threads) {
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
  }
  // Handlers that are running finish, and the connections of queued ones go, while the I/O
  // context can still take what they post.
  if (s.workers) s.workers->stop();
  for (WorkerPool* pool : s.options.handler_pools) pool->stop();
  // Joined without being stopped, the writers finish what is queued: nothing left there then
  // holds a connection, which the writers' destruction (after the I/O context's) would end.
  if (s.spill_writers) s.spill_writers->join();
}

std::expected<Stopped, std::string> serve(const Engine& engine, std::string_view address,
                                          const std::optional<TlsFiles>& tls,
                                          ServerOptions options) {
  auto owned = std::make_unique<HttpServer>(engine, std::move(options));
  auto outcome = serve(*owned, address, tls);
  // The handlers of connections cut off may run on for as long as their statements take, and
  // they use the server's state until they return: destroying it would wait for them. The
  // process ends as soon as this returns, so the state is left to it instead.
  if (outcome && outcome->abandoned > 0) (void)owned.release();
  return outcome;
}

std::expected<Stopped, std::string> serve(HttpServer& server, std::string_view address,
                                          const std::optional<TlsFiles>& tls) {
  const Engine& engine = server.engine();
  if (auto listening = server.listen(address, tls); !listening) {
    return std::unexpected(listening.error());
  }
  engine.notice(
      "[VANTRO-debug] [WARNING] Every peer is trusted as a proxy: the client address is taken "
      "from X-Forwarded-For and X-Real-IP.\n");
  engine.notice(fmt::format("[VANTRO-debug] Listening and serving {} on {}\n",
                            tls ? "HTTPS" : "HTTP", address));
  server.stop_on_signals();
  server.start();
  if (auto ended = server.wait(); !ended) return std::unexpected(ended.error());
  return server.stop_outcome();
}

}  // namespace vantro::http
