/*
 * Gives each test a database and user with random names on a running MariaDB server, created by a
 * provisioning script and dropped by the destructor. All of it goes through shell commands:
 * admin_sql() quotes its arguments, and run_command() turns a non-zero status into an exception
 * that carries the output. The server's folder and port come from environment variables.
 */
#include "support/test_database.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

namespace vantro::testing {

namespace {

// A variable set to an empty string counts as missing.
std::string required_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    throw std::runtime_error(fmt::format("{} is not set: run the tests through ./test", name));
  }
  return value;
}

// Inside single quotes only the quote itself is special, so each one closes the string, adds an
// escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shell_quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

std::string mariadb_dir() {
  return required_env("VANTRO_TEST_MARIADB_DIR");
}

int mariadb_port() {
  return std::stoi(required_env("VANTRO_TEST_MARIADB_PORT"));
}

// Twelve lower-case letters or digits, so the result needs no quoting in a shell command, SQL or a
// DSN. Each thread has its own generator and needs no lock.
std::string random_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  for (int i = 0; i < 12; ++i) out += alphabet[rng() % alphabet.size()];
  return out;
}

// Captures standard output only; callers that want error text add 2>&1. The status in the message
// is the raw wait status, so on Linux exit code 1 shows as 256.
std::string run_command(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen failed: " + command);
  std::string output;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    output.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  if (status != 0) {
    throw std::runtime_error(fmt::format("command failed ({}): {}\n{}", status, command, output));
  }
  return output;
}

// -N and -B leave out column names and table borders, so a single value comes back as plain text
// that std::stoi can read.
std::string admin_sql(std::string_view sql, std::string_view database) {
  const std::string command = fmt::format(
      "mariadb --no-defaults --protocol=socket --socket={}/mysqld.sock -uroot -N -B {} -e {} 2>&1",
      shell_quote(mariadb_dir()), database.empty() ? "" : shell_quote(database), shell_quote(sql));
  return run_command(command);
}

TestDatabase::TestDatabase()
    : name_("t_" + random_suffix()), user_("u_" + random_suffix()), password_(random_suffix()) {
  run_command(fmt::format("{}/scripts/mariadb provision {} {} {} {} 2>&1", VANTRO_SOURCE_DIR,
                          shell_quote(mariadb_dir()), name_, user_, password_));
}

TestDatabase::~TestDatabase() {
  try {
    admin_sql(
        fmt::format("DROP DATABASE IF EXISTS `{0}`; DROP USER IF EXISTS '{1}'@'127.0.0.1'; "
                    "DROP USER IF EXISTS '{1}'@'localhost';",
                    name_, user_));
  } catch (const std::exception&) {
    // A database left behind is removed with the throwaway server.
  }
}

std::string TestDatabase::dsn() const {
  return fmt::format("{}:{}@tcp(127.0.0.1:{})/{}?charset=utf8mb4&parseTime=true&loc=Local", user_,
                     password_, mariadb_port(), name_);
}

// The same database and user by way of another port, with one-second limits so that a stalled
// connection does not hold up the test.
std::string TestDatabase::dsn_through(int port) const {
  return fmt::format(
      "{}:{}@tcp(127.0.0.1:{})/{}?charset=utf8mb4&parseTime=true&loc=Local&timeout=1s&"
      "readTimeout=1s&writeTimeout=1s",
      user_, password_, port, name_);
}

std::string TestDatabase::admin(std::string_view sql) const {
  return admin_sql(sql, name_);
}

}  // namespace vantro::testing
