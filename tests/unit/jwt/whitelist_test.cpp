/*
 * Looks up path and method pairs in the whitelist that config::init() fills, so that call has to
 * come before the first lookup. Near misses such as another letter case, a trailing slash or a
 * shorter path show that both parts must match exactly.
 */
#include "middleware/jwt/whitelist.hpp"

#include <gtest/gtest.h>

#include "config/config.hpp"

namespace vantro::middleware::jwt {
namespace {

struct WhiteListCase {
  std::string_view path;
  std::string_view method;
  bool within;
};

TEST(WhiteListTest, OnlyTheLoginPostPasses) {
  config::init();
  const WhiteListCase cases[] = {
      {"/api/users/wx/login", "POST", true},
      {"/api/users/wx/login", "GET", false},
      {"/api/users/wx/login", "PUT", false},
      {"/api/users/wx/login", "post", false},
      {"/api/users/wx/login/", "POST", false},
      {"/API/users/wx/login", "POST", false},
      {"/api/users/wx", "POST", false},
      {"/api/file/download", "GET", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(withinWhiteList(c.path, c.method), c.within) << c.path << " " << c.method;
  }
}

}  // namespace
}  // namespace vantro::middleware::jwt
