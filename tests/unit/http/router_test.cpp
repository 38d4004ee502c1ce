/*
 * Checks how a request finds its route, in two separate halves: parse_request_target splits and
 * decodes the raw target, and Router matches a method and an already decoded path. The router
 * tests fill a Router through make_router and look at which chain comes back, without running any
 * handler. Lookup, the trailing-slash suggestion and the refusal of clashing patterns are each
 * tested on their own.
 */
#include "http/router.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "http/request_target.hpp"

namespace vantro::http {
namespace {

// Routes whose chains are told apart by their length.
Router make_router(const std::vector<std::pair<std::string, std::string>>& routes) {
  Router router;
  for (std::size_t i = 0; i < routes.size(); ++i) {
    // The route at index i gets a chain of i + 1 empty handlers, so a chain of size 3 identifies
    // the third route, and 0 is free to mean no match.
    router.add(routes[i].first, routes[i].second, HandlersChain(i + 1));
  }
  return router;
}

TEST(Router, FindsRoutesWithParameters) {
  const Router router = make_router({{"GET", "/api/post/"},
                                     {"GET", "/api/post/:post_id"},
                                     {"GET", "/api/post/new"},
                                     {"DELETE", "/api/post/:post_id/comments/:comment_id"},
                                     {"GET", "/"}});
  struct Case {
    std::string method, path;
    std::size_t route;  // 0: no route
    Params params;
  };
  // A fixed segment wins over a parameter: "/api/post/new" gives route 3 although ":post_id" would
  // fit too. A parameter needs at least one character, so "/api/post//comments/9" finds nothing. A
  // differing trailing slash is a miss here, not a match.
  const std::vector<Case> cases = {
      {"GET", "/api/post/", 1, {}},
      {"GET", "/api/post/42", 2, {{"post_id", "42"}}},
      {"GET", "/api/post/new", 3, {}},
      {"GET", "/api/post/a b+c", 2, {{"post_id", "a b+c"}}},
      {"DELETE", "/api/post/7/comments/9", 4, {{"post_id", "7"}, {"comment_id", "9"}}},
      {"GET", "/", 5, {}},
      {"GET", "/api/post", 0, {}},
      {"GET", "/api/post//", 0, {}},
      {"GET", "/api/post/42/", 0, {}},
      {"POST", "/api/post/", 0, {}},
      {"DELETE", "/api/post//comments/9", 0, {}},
  };
  for (const Case& c : cases) {
    const auto match = router.find(c.method, c.path);
    // Stops the test on a wrong hit or miss; an expected miss then skips the checks that
    // dereference match.
    ASSERT_EQ(match.has_value(), c.route != 0) << c.method << " " << c.path;
    if (!match) continue;
    EXPECT_EQ(match->chain->size(), c.route) << c.path;
    EXPECT_EQ(match->params, c.params) << c.path;
  }
}

// The alternative adds or removes the final slash, and is offered only if that path is registered
// for the same method.
TEST(Router, TrailingSlashAlternatives) {
  const Router router = make_router({{"GET", "/api/post/"}, {"POST", "/api/users/wx/login"}});
  EXPECT_EQ(router.trailing_slash_alternative("GET", "/api/post"), "/api/post/");
  EXPECT_EQ(router.trailing_slash_alternative("POST", "/api/users/wx/login/"),
            "/api/users/wx/login");
  EXPECT_EQ(router.trailing_slash_alternative("PUT", "/api/post"), std::nullopt);
  EXPECT_EQ(router.trailing_slash_alternative("GET", "/api/other"), std::nullopt);
}

TEST(Router, ConflictingRegistrationsAreRefused) {
  Router router = make_router({{"GET", "/post/:id"}});
  EXPECT_THROW(router.add("GET", "/post/:id", {}), std::logic_error);
  // A different parameter name at the same position clashes even though the full pattern is
  // longer.
  EXPECT_THROW(router.add("GET", "/post/:post_id/like", {}), std::logic_error);
  // Each method has its own patterns, so POST may name the parameter differently from GET.
  EXPECT_NO_THROW(router.add("POST", "/post/:post_id", {}));
}

TEST(RequestTarget, SplitsAndDecodes) {
  struct Case {
    std::string target, path, raw_query;
  };
  // The split is at the first "?", so a later one stays in the query. Only the path is decoded:
  // "%20" becomes a space and "%2F" a slash, while "+" stays a plus. An absolute URL loses its
  // scheme and host, and an empty path becomes "/".
  const std::vector<Case> cases = {
      {"/api/post/?page=1&size=2", "/api/post/", "page=1&size=2"},
      {"/a%20b+c%2Fd", "/a b+c/d", ""},
      {"/x?q=a%20b?c", "/x", "q=a%20b?c"},
      {"http://example.com:8002/api/files/ab?x=1", "/api/files/ab", "x=1"},
      {"http://example.com", "/", ""},
      {"*", "*", ""},
  };
  for (const Case& c : cases) {
    const auto target = parse_request_target(c.target);
    ASSERT_TRUE(target) << c.target;
    EXPECT_EQ(target->path, c.path) << c.target;
    EXPECT_EQ(target->raw_query, c.raw_query) << c.target;
  }
  // "zz" is not a pair of hex digits, so the whole target is refused rather than passed on
  // undecoded.
  EXPECT_EQ(parse_request_target("/a%zz"), std::nullopt);
  EXPECT_EQ(parse_request_target("relative"), std::nullopt);
}

}  // namespace
}  // namespace vantro::http
