/*
 * Forks and executes the server binary in a temporary folder, with an environment built for the
 * test and its output redirected to files there, then polls until its port accepts connections.
 * The log and output readers read those files anew on each call. running() is the one place that
 * reaps the child; wait_exit(), stop() and send_signal() go through it, and the exit_status_ it
 * stores marks a pid that must no longer be waited for or signalled. The destructor ends the child
 * before it removes the folder.
 */
#include "support/server_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/test_database.hpp"

extern char** environ;

namespace vantro::testing {

namespace {

// A file that does not exist yet reads as an empty string, so the log can be asked for before the
// server has created it.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The parent's environment without any VANTRO_ setting, then the test's own.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& own) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    // This drops the test run's own VANTRO_TEST_ variables too, so the child sees no VANTRO_
    // setting except those in `own`.
    if (std::string_view{*e}.starts_with("VANTRO_")) continue;
    out.emplace_back(*e);
  }
  for (const auto& [name, value] : own) out.push_back(name + "=" + value);
  return out;
}

}  // namespace

// Binding to port 0, left by the zeroed address, makes the kernel choose a port, which
// getsockname() then reads back. Nothing reserves the port once the socket is closed.
std::uint16_t ServerProcess::free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

ServerProcess::ServerProcess(ServerSettings settings) {
  folder_ =
      (std::filesystem::temp_directory_path() / ("vantro-server-" + random_suffix())).string();
  std::filesystem::create_directories(folder_);
  port_ = free_port();

  std::map<std::string, std::string> env{
      {"VANTRO_MYSQL_DSN", settings.dsn},
      {"VANTRO_SERVER_LISTEN_ADDRESS", fmt::format("127.0.0.1:{}", port_)},
      {"VANTRO_TLS_ENABLE", settings.tls ? "true" : "false"},
      {"VANTRO_JWT_ENABLE", settings.jwt ? "true" : "false"},
      {"VANTRO_JWT_KEY", settings.jwt_key},
      {"VANTRO_CORS_ENABLE", settings.cors ? "true" : "false"},
      {"VANTRO_LOG_FILE", folder_ + "/server.log"},
      {"VANTRO_WEIXIN_APP_ID", "wx-test-app-id"},
      {"VANTRO_WEIXIN_APP_SECRET", "test-app-secret-0123456789abcdef"},
  };
  if (!settings.weixin_site.empty()) env["VANTRO_WEIXIN_SITE"] = settings.weixin_site;
  // Applied after the defaults, so a test can override any of them.
  for (const auto& [name, value] : settings.environment) env[name] = value;
  if (settings.tls) {
    run_command(fmt::format("{}/scripts/cert {}/cert/server.key {}/cert/server.pem",
                            VANTRO_SOURCE_DIR, folder_, folder_));
    // emplace() keeps a path the test has already given in settings.environment.
    env.emplace("VANTRO_TLS_FILE_KEY", folder_ + "/cert/server.key");
    env.emplace("VANTRO_TLS_FILE_PEM", folder_ + "/cert/server.pem");
  }

  // Prepared before the fork: in the child of a threaded process only async-signal-safe calls are
  // sound, which rules out allocating there. envp points into these strings, so the vector must
  // not change once the pointers are taken.
  std::vector<std::string> environment = child_environment(env);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string out_path = folder_ + "/stdout.txt";
  const std::string err_path = folder_ + "/stderr.txt";

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The child leaves through _exit(), which skips the exit handlers and stdio buffers it
    // inherited from the test process. Status 127 follows the shell's convention for a command
    // that could not be run.
    if (::chdir(folder_.c_str()) != 0) ::_exit(127);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(err, 2);
    char* argv[] = {const_cast<char*>(VANTRO_SERVER_BINARY), nullptr};
    ::execve(VANTRO_SERVER_BINARY, argv, envp.data());
    ::_exit(127);
  }
  if (!settings.wait_until_listening) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (accepts_connections(port_)) return;
    // Checked on each round so that a server that dies at startup fails the test at once, with its
    // output, instead of after 60 s.
    if (!running()) {
      throw std::runtime_error(
          fmt::format("the server ended with status {} before listening:\n{}\n{}",
                      exit_status_.value_or(-1), standard_error(), log()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("the server did not listen within 60 s");
}

bool accepts_connections(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  // With nobody listening yet, the kernel may pick the port itself as the local end: the
  // socket then connects to itself, which says nothing about the server.
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (ok && ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
      local.sin_port == address.sin_port && local.sin_addr.s_addr == address.sin_addr.s_addr) {
    ok = false;
  }
  ::close(fd);
  return ok;
}

ServerProcess::~ServerProcess() {
  stop();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string ServerProcess::log() const {
  return read_file(folder_ + "/server.log");
}
std::string ServerProcess::standard_output() const {
  return read_file(folder_ + "/stdout.txt");
}
std::string ServerProcess::standard_error() const {
  return read_file(folder_ + "/stderr.txt");
}

bool ServerProcess::running() {
  if (exit_status_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    // A child killed by a signal is reported as a shell would: SIGTERM (15) gives 143, SIGKILL (9)
    // gives 137.
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

// The state is checked before the clock, so a limit of zero still makes one check.
std::optional<int> ServerProcess::wait_exit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return exit_status_;
}

void ServerProcess::send_signal(int signal) {
  // Both checks matter: kill() with pid -1 would address every process it may signal, and a reaped
  // pid may already belong to another process.
  if (pid_ > 0 && running()) ::kill(pid_, signal);
}

void ServerProcess::stop() {
  if (pid_ <= 0 || !running()) return;
  ::kill(pid_, SIGTERM);
  // Allows five seconds for an orderly shutdown. SIGKILL cannot be caught, and the second wait is
  // there to reap the child.
  if (!wait_exit(std::chrono::seconds(5))) {
    ::kill(pid_, SIGKILL);
    wait_exit(std::chrono::seconds(5));
  }
}

}  // namespace vantro::testing
