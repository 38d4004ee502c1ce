// A TCP relay to a database server that can cut a connection at the next message a client
// sends, before the server sees it, while the connection still looks alive to the client,
// and that can stop forwarding altogether, as a network partition that loses packets does.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vantro::testing {

class CuttingProxy {
 public:
  explicit CuttingProxy(int upstream_port) : upstream_port_(upstream_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("proxy: cannot listen");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~CuttingProxy() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& thread : threads_) thread.join();
    ::close(listener_);
    for (int fd : sockets_) ::close(fd);
  }

  CuttingProxy(const CuttingProxy&) = delete;
  CuttingProxy& operator=(const CuttingProxy&) = delete;

  int port() const { return port_; }

  // The next message any client sends is dropped, and its connection closed both ways.
  void cut_next_message() { cut_ = true; }
  // Connections cut so far.
  int cuts() const { return cuts_; }

  // While stopped, nothing is forwarded either way and new connections are accepted but
  // never reach the server; what was held is forwarded once forwarding resumes.
  void stop_forwarding() { forwarding_ = false; }
  void resume_forwarding() { forwarding_ = true; }

 private:
  static sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }

  void accept_loop() {
    while (!stopping_) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      wait_for_forwarding();
      const int server = ::socket(AF_INET, SOCK_STREAM, 0);
      const sockaddr_in address = loopback(upstream_port_);
      if (::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      std::lock_guard lock(mutex_);
      sockets_.push_back(client);
      sockets_.push_back(server);
      threads_.emplace_back([this, client, server] { relay(client, server, true); });
      threads_.emplace_back([this, client, server] { relay(server, client, false); });
    }
  }

  void relay(int from, int to, bool from_client) {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(from, buffer, sizeof buffer);
      if (n <= 0) break;
      wait_for_forwarding();
      if (from_client && cut_.exchange(false)) {
        ++cuts_;
        break;
      }
      for (ssize_t sent = 0; sent < n;) {
        // A peer that has gone (the server gave up on a stalled connection) must not end
        // the test process with SIGPIPE.
        const ssize_t w =
            ::send(to, buffer + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
        if (w <= 0) return close_both(from, to);
        sent += w;
      }
    }
    close_both(from, to);
  }

  void wait_for_forwarding() const {
    while (!forwarding_ && !stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  static void close_both(int a, int b) {
    ::shutdown(a, SHUT_RDWR);
    ::shutdown(b, SHUT_RDWR);
  }

  int upstream_port_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> cut_{false};
  std::atomic<bool> forwarding_{true};
  std::atomic<int> cuts_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> threads_;  // relays
  std::vector<int> sockets_;
};

}  // namespace vantro::testing
