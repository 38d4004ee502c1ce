// A database and user of a test's own on the MariaDB server that ./test starts
// (VANTRO_TEST_MARIADB_DIR holds its socket, VANTRO_TEST_MARIADB_PORT its TCP port).
#pragma once

#include <string>
#include <string_view>

namespace vantro::testing {

class TestDatabase {
 public:
  // Creates a fresh database and user and loads the shared tables into it.
  TestDatabase();
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& name() const { return name_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  // user:password@tcp(127.0.0.1:port)/database?charset=utf8mb4&parseTime=true&loc=Local
  std::string dsn() const;
  // The same through a relay on `port`, with database waits of one second, so that a relay
  // that stops forwarding fails statements quickly.
  std::string dsn_through(int port) const;

  // Runs SQL as the administrator in this database; returns the rows, tab-separated.
  std::string admin(std::string_view sql) const;

 private:
  std::string name_;
  std::string user_;
  std::string password_;
};

// The server's folder and port from the environment; the test fails when they are missing.
std::string mariadb_dir();
int mariadb_port();

// Runs SQL as the administrator through the server's socket; tab-separated rows.
std::string admin_sql(std::string_view sql, std::string_view database = "");

// Runs a shell command; returns its standard output. Fails the test on a non-zero status.
std::string run_command(const std::string& command);

// A random lower-case name suffix.
std::string random_suffix();

}  // namespace vantro::testing
