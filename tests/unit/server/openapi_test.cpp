// The API document docs/openapi.yaml against the route table that the server registers:
// every registered route is documented, every documented route is registered, and the
// routes that pass without a token say so.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "http/engine.hpp"
#include "middleware/jwt/whitelist.hpp"
#include "server/server.hpp"

namespace vantro::server {
namespace {

// A route as method and path in the router's spelling: GET /api/post/:post_id.
using Route = std::pair<std::string, std::string>;

constexpr std::string_view kDocument = VANTRO_SOURCE_DIR "/docs/openapi.yaml";
constexpr std::string_view kTokenScheme = "token";

const Route kLogin{"POST", "/api/users/wx/login"};
const Route kDownload{"GET", "/api/files/:file_id"};

std::string describe(const Route& route) {
  return route.first + " " + route.second;
}

std::string list(const std::set<Route>& routes) {
  std::string text;
  for (const Route& route : routes) text += "\n  " + describe(route);
  return text;
}

// Each registered route with the number of steps its chain runs, read from the notice
// line that the engine writes for every registration, e.g.
// "[VANTRO-debug] GET    /api/roles/all            --> role.QueryAllRole (3 handlers)".
std::map<Route, int> registered_routes() {
  static const std::regex kNotice(
      R"(^\[VANTRO-debug\] ([A-Z]+) +(/\S*) +--> \S+ \((\d+) handlers\))");
  std::vector<std::string> lines;
  {
    Server server(http::Engine::with_default_steps(
                      [&lines](std::string_view line) { lines.emplace_back(line); }),
                  config::ServerListenAddress);
    server.init_v1_handler();
  }
  std::map<Route, int> routes;
  for (const std::string& line : lines) {
    std::smatch m;
    if (std::regex_search(line, m, kNotice)) routes[{m[1], m[2]}] = std::stoi(m[3]);
  }
  return routes;
}

// /api/post/{post_id} → /api/post/:post_id
std::string router_path(const std::string& documented) {
  static const std::regex kParameter(R"(\{([A-Za-z0-9_]+)\})");
  return std::regex_replace(documented, kParameter, ":$1");
}

std::string upper(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char ch) { return std::toupper(ch); });
  return text;
}

// Each documented operation by its route.
std::map<Route, YAML::Node> documented_operations(const YAML::Node& document) {
  static const std::set<std::string> kMethods{"get",   "put",  "post",    "delete",
                                              "patch", "head", "options", "trace"};
  std::map<Route, YAML::Node> operations;
  for (const auto& path : document["paths"]) {
    for (const auto& entry : path.second) {
      const auto method = entry.first.as<std::string>();
      if (!kMethods.contains(method)) continue;  // parameters, summary, …
      operations[{upper(method), router_path(path.first.as<std::string>())}] = entry.second;
    }
  }
  return operations;
}

// The security requirement in force for an operation (its own, else the document's):
// "none", "token", or "other" (another scheme, or the token made optional).
std::string requirement(const YAML::Node& document, const YAML::Node& operation) {
  const YAML::Node security = operation["security"] ? operation["security"] : document["security"];
  if (!security || security.size() == 0) return "none";
  for (const auto& alternative : security) {
    if (alternative.IsMap() && alternative.size() == 0) return "other";
  }
  for (const auto& alternative : security) {
    if (alternative[std::string(kTokenScheme)]) return "token";
  }
  return "other";
}

// Where in the document a reference has keywords beside it, which most client generators
// drop (a variant written so keeps only the referenced schema), e.g.
// "/paths/~1api~1post~1/get/responses/200/...".
void find_references_with_siblings(const YAML::Node& node, const std::string& where,
                                   std::vector<std::string>& found) {
  if (node.IsMap()) {
    if (node["$ref"] && node.size() > 1) found.push_back(where);
    for (const auto& entry : node) {
      std::string key = entry.first.as<std::string>();
      for (std::size_t at = key.find('/'); at != std::string::npos; at = key.find('/', at + 2))
        key.replace(at, 1, "~1");
      find_references_with_siblings(entry.second, where + "/" + key, found);
    }
  } else if (node.IsSequence()) {
    for (std::size_t i = 0; i < node.size(); ++i)
      find_references_with_siblings(node[i], where + "/" + std::to_string(i), found);
  }
}

class OpenApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::init();  // the token whitelist
    saved_jwt_ = config::JwtEnable;
    config::JwtEnable = true;
    registered_ = registered_routes();
    config::JwtEnable = false;
    ungated_ = registered_routes();
    config::JwtEnable = saved_jwt_;

    document_ = YAML::LoadFile(std::string(kDocument));
    documented_ = documented_operations(document_);
  }

  // A route whose chain has the token gate: it has a step more with the gate on.
  bool gated(const Route& route) const { return registered_.at(route) != ungated_.at(route); }

  bool saved_jwt_ = true;
  std::map<Route, int> registered_;
  std::map<Route, int> ungated_;
  YAML::Node document_;
  std::map<Route, YAML::Node> documented_;
};

TEST_F(OpenApiTest, TheDocumentIsOpenApi31WithTheTokenScheme) {
  EXPECT_EQ(document_["openapi"].as<std::string>(), "3.1.0");
  const YAML::Node scheme = document_["components"]["securitySchemes"][std::string(kTokenScheme)];
  ASSERT_TRUE(scheme);
  EXPECT_EQ(scheme["type"].as<std::string>(), "apiKey");
  EXPECT_EQ(scheme["in"].as<std::string>(), "header");
  EXPECT_EQ(scheme["name"].as<std::string>(), "Authorization");
}

TEST_F(OpenApiTest, TheRouteTableIsRead) {
  EXPECT_TRUE(registered_.contains({"GET", "/api/roles/all"}));
  EXPECT_TRUE(registered_.contains(kLogin));
  EXPECT_FALSE(documented_.empty());
}

TEST_F(OpenApiTest, EveryRegisteredRouteIsDocumented) {
  std::set<Route> missing;
  for (const auto& [route, steps] : registered_) {
    if (!documented_.contains(route)) missing.insert(route);
  }
  EXPECT_TRUE(missing.empty()) << "registered but not in docs/openapi.yaml:" << list(missing);
}

TEST_F(OpenApiTest, EveryDocumentedRouteIsRegistered) {
  std::set<Route> missing;
  for (const auto& [route, operation] : documented_) {
    if (!registered_.contains(route)) missing.insert(route);
  }
  EXPECT_TRUE(missing.empty()) << "in docs/openapi.yaml but not registered:" << list(missing);
}

// Only the login and the download pass without a token; every other route declares it.
TEST_F(OpenApiTest, OnlyTheLoginAndTheDownloadDeclareNoToken) {
  for (const auto& [route, operation] : documented_) {
    const bool open = route == kLogin || route == kDownload;
    EXPECT_EQ(requirement(document_, operation), open ? "none" : "token") << describe(route);
  }
  EXPECT_TRUE(documented_.contains(kLogin));
  EXPECT_TRUE(documented_.contains(kDownload));
}

// What the document declares agrees with the registered chains: a route passes without a
// token when it is whitelisted or its chain has no gate.
TEST_F(OpenApiTest, TheDeclaredTokenMatchesTheGate) {
  for (const auto& [route, steps] : registered_) {
    const auto operation = documented_.find(route);
    if (operation == documented_.end()) continue;  // reported above
    const bool open = middleware::jwt::withinWhiteList(route.second, route.first) || !gated(route);
    EXPECT_EQ(requirement(document_, operation->second), open ? "none" : "token")
        << describe(route) << (open ? " passes without a token" : " is behind the token gate");
  }
}

// Each envelope variant is an allOf of the envelope and its own fields, never a reference
// with sibling keywords: so generated clients keep each route's data type.
TEST_F(OpenApiTest, NoReferenceHasSiblingKeywords) {
  std::vector<std::string> found;
  find_references_with_siblings(document_, "", found);
  std::string places;
  for (const std::string& where : found) places += "\n  " + where;
  EXPECT_TRUE(found.empty()) << "a $ref with sibling keywords at:" << places;
}

}  // namespace
}  // namespace vantro::server
