// The real server binary started for a test: its own working folder (log file, certificate),
// a free port, a database of the test's, and a chosen environment.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace vantro::testing {

struct ServerSettings {
  std::string dsn;   // VANTRO_MYSQL_DSN
  bool tls = false;  // VANTRO_TLS_ENABLE (a self-signed pair is made when on)
  bool jwt = true;   // VANTRO_JWT_ENABLE
  std::string jwt_key = "test-token-key";
  bool cors = false;
  std::string weixin_site;                         // VANTRO_WEIXIN_SITE, when not empty
  std::map<std::string, std::string> environment;  // further VANTRO_* values
  bool wait_until_listening = true;
};

// Whether something accepts TCP connections on 127.0.0.1:`port` right now.
bool accepts_connections(std::uint16_t port);

class ServerProcess {
 public:
  explicit ServerProcess(ServerSettings settings);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& folder() const { return folder_; }
  // The whole log file as it stands.
  std::string log() const;
  std::string standard_output() const;
  std::string standard_error() const;
  // Waits for the process to end; its exit status, or nullopt when it is still running.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(30));
  bool running();
  // Ends the process (SIGTERM, then SIGKILL).
  void stop();
  // Sends `signal` to the process.
  void send_signal(int signal);

  // A TCP port on 127.0.0.1 that is free right now.
  static std::uint16_t free_port();

 private:
  std::string folder_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  std::optional<int> exit_status_;
};

}  // namespace vantro::testing
