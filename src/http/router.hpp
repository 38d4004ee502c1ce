// The route table: one tree of path segments per method. A ":name" segment matches any one
// non-empty segment; literal segments win over parameters.
#pragma once

#include <boost/beast/http/verb.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/context.hpp"
#include "http/request_metrics.hpp"

namespace vantro::http {

struct RouteMatch {
  const HandlersChain* chain = nullptr;
  Params params;
  RouteMetrics* metrics = nullptr;  // the route's figures
};

class Router {
 public:
  Router();
  ~Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;

  // `path` starts with "/". Registering the same method and path twice, or two parameter
  // names at one place, is a programming error and throws std::logic_error.
  void add(std::string_view method, std::string_view path, HandlersChain chain,
           RouteMetrics* metrics = nullptr);
  // The route for a decoded path, or nothing.
  std::optional<RouteMatch> find(std::string_view method, std::string_view path) const;
  // Whether the path with one trailing slash added or removed has a route of that method.
  std::optional<std::string> trailing_slash_alternative(std::string_view method,
                                                        std::string_view path) const;

 private:
  struct Node;
  struct Tree;
  std::vector<Tree> trees_;
  const Tree* tree_for(std::string_view method) const;
};

}  // namespace vantro::http
