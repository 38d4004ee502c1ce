/*
 * Keeps routes as trees of path segments, one tree per method, and looks paths up in them.
 * Registration and lookup split paths with the same function, so a trailing slash counts equally
 * in both. Lookup walks down from the root, collecting parameter values on the way, and hands back
 * pointers into the node it ends on.
 */
#include "http/router.hpp"

#include <map>
#include <memory>
#include <stdexcept>

namespace vantro::http {

// One position in a path. Without a chain it is only a step towards longer routes and does not
// match by itself. The map's transparent comparison lets lookup search by string_view without
// building a string.
struct Router::Node {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> literals;
  std::unique_ptr<Node> parameter;
  std::string parameter_name;
  std::optional<HandlersChain> chain;
  RouteMetrics* metrics = nullptr;
};

struct Router::Tree {
  std::string method;
  std::unique_ptr<Node> root = std::make_unique<Node>();
};

namespace {

// "/api/post/" gives "api", "post", "": the trailing slash is a segment of its own.
std::vector<std::string_view> split_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    // On the last segment slash is npos, and substr clamps the oversized length to the end of the
    // path.
    segments.push_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

}  // namespace

Router::Router() = default;
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

const Router::Tree* Router::tree_for(std::string_view method) const {
  for (const Tree& tree : trees_) {
    if (tree.method == method) return &tree;
  }
  return nullptr;
}

void Router::add(std::string_view method, std::string_view path, HandlersChain chain,
                 RouteMetrics* metrics) {
  if (!tree_for(method)) trees_.push_back(Tree{.method = std::string(method)});
  // The tree is looked up again after push_back, which may have moved the trees.
  Node* node = const_cast<Tree*>(tree_for(method))->root.get();
  for (std::string_view segment : split_segments(path)) {
    if (segment.starts_with(':')) {
      const std::string_view name = segment.substr(1);
      if (name.empty()) throw std::logic_error("unnamed path parameter in " + std::string(path));
      // A node has a single parameter child, so routes that share this position must agree on its
      // name: "/post/:id" and "/post/:post_id/edit" conflict.
      if (!node->parameter) {
        node->parameter = std::make_unique<Node>();
        node->parameter_name = name;
      } else if (node->parameter_name != name) {
        throw std::logic_error("path parameter :" + std::string(name) + " conflicts with :" +
                               node->parameter_name + " in " + std::string(path));
      }
      node = node->parameter.get();
      continue;
    }
    auto& child = node->literals[std::string(segment)];
    if (!child) child = std::make_unique<Node>();
    node = child.get();
  }
  if (node->chain) throw std::logic_error("route registered twice: " + std::string(path));
  node->chain = std::move(chain);
  node->metrics = metrics;
}

namespace {

// Depth first: a literal segment first, then the parameter, so that "/post/new" can live
// beside "/post/:id".
template <class Node>
const Node* match(const Node& node, const std::vector<std::string_view>& segments,
                  std::size_t index, Params& params) {
  if (index == segments.size()) return node.chain ? &node : nullptr;
  const std::string_view segment = segments[index];
  if (const auto literal = node.literals.find(segment); literal != node.literals.end()) {
    if (const Node* found = match(*literal->second, segments, index + 1, params)) return found;
  }
  // An empty segment never fills a parameter: "/post/" does not match "/post/:id".
  if (node.parameter && !segment.empty()) {
    params.emplace_back(node.parameter_name, std::string(segment));
    if (const Node* found = match(*node.parameter, segments, index + 1, params)) return found;
    // Drops the value of the failed branch, so that the caller gets only the parameters of the
    // route found.
    params.pop_back();
  }
  return nullptr;
}

}  // namespace

std::optional<RouteMatch> Router::find(std::string_view method, std::string_view path) const {
  const Tree* tree = tree_for(method);
  if (!tree) return std::nullopt;
  RouteMatch result;
  const Node* node = match(*tree->root, split_segments(path), 0, result.params);
  if (!node) return std::nullopt;
  // Points into the heap-allocated node, so the match must not outlive the router's nodes.
  result.chain = &*node->chain;
  result.metrics = node->metrics;
  return result;
}

std::optional<std::string> Router::trailing_slash_alternative(std::string_view method,
                                                              std::string_view path) const {
  std::string alternative(path);
  // "/" is not shortened: the empty path splits into the same single empty segment and would find
  // the same route again.
  if (alternative.size() > 1 && alternative.back() == '/') {
    alternative.pop_back();
  } else {
    alternative.push_back('/');
  }
  if (!find(method, alternative)) return std::nullopt;
  return alternative;
}

}  // namespace vantro::http
