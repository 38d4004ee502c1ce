/*
 * Holds the code behind the settings: it fills the token whitelist, overlays the environment on
 * the built-in values and builds the login-code request address. Each row of a table pairs a
 * variable's name with a setter that captures one global setting by reference, parses the text and
 * either writes the setting or returns a reason. load_environment walks that table in order and
 * puts the variable's name in front of the reason.
 */
#include "config/config.hpp"

#include <fmt/format.h>

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <limits>
#include <vector>

namespace vantro::config {

namespace {

// Characters a query value keeps unescaped: the unreserved set; a blank becomes "+".
std::string escape_query_value(std::string_view value) {
  boost::urls::encoding_opts opts;
  opts.space_as_plus = true;
  return boost::urls::encode(value, boost::urls::unreserved_chars, opts);
}

using Apply = std::function<std::expected<void, std::string>(std::string_view)>;

// Takes the value as it is, so a variable that is set but empty empties the setting; the boolean
// and integer setters refuse an empty value.
Apply text(std::string& target) {
  return [&target](std::string_view v) -> std::expected<void, std::string> {
    target = v;
    return {};
  };
}

Apply boolean(bool& target) {
  return [&target](std::string_view v) -> std::expected<void, std::string> {
    if (v == "true" || v == "1") {
      target = true;
    } else if (v == "false" || v == "0") {
      target = false;
    } else {
      return std::unexpected("expected true, false, 1 or 0");
    }
    return {};
  };
}

template <class Int>
Apply integer(Int& target) {
  return [&target](std::string_view v) -> std::expected<void, std::string> {
    // Parsing goes into a local, so a refused value leaves the setting as it was.
    Int parsed{};
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), parsed);
    // from_chars stops at the first character it can't use, so the end must be checked too: "12x"
    // parses as 12 with "x" left over and is refused. For an unsigned target such as LogLevel,
    // "-1" and 4294967296 are refused as well.
    if (v.empty() || ec != std::errc{} || end != v.data() + v.size()) {
      return std::unexpected("expected a whole number in range");
    }
    target = parsed;
    return {};
  };
}

Apply dsn(std::string& target) {
  return [&target](std::string_view v) -> std::expected<void, std::string> {
    if (v.find("@tcp(") == std::string_view::npos && v.find("@unix(") == std::string_view::npos) {
      return std::unexpected("expected user:password@tcp(host:port)/database or @unix(/socket)");
    }
    target = v;
    return {};
  };
}

struct Override {
  const char* variable;
  Apply apply;
};

std::vector<Override> overrides() {
  return {
      {"VANTRO_MYSQL_DSN", dsn(MysqlDSN)},
      {"VANTRO_TLS_ENABLE", boolean(TlsEnable)},
      {"VANTRO_TLS_FILE_KEY", text(TlsFileKey)},
      {"VANTRO_TLS_FILE_PEM", text(TlsFilePem)},
      {"VANTRO_SERVER_LISTEN_ADDRESS", text(ServerListenAddress)},
      {"VANTRO_ADMIN_LISTEN_ADDRESS", text(AdminListenAddress)},
      {"VANTRO_JWT_ENABLE", boolean(JwtEnable)},
      {"VANTRO_JWT_KEY", text(JwtKey)},
      {"VANTRO_CORS_ENABLE", boolean(CorsEnable)},
      {"VANTRO_LOG_LEVEL", integer(LogLevel)},
      {"VANTRO_LOG_FILE", text(LogFile)},
      {"VANTRO_USE_DEFAULT_USER_ID", boolean(UseDefaultUserId)},
      {"VANTRO_DEFAULT_USER_ID", integer(DefaultUserId)},
      {"VANTRO_FILE_CACHE_ENABLE", boolean(FileCacheEnable)},
      {"VANTRO_WEIXIN_APP_ID", text(WeiXin.AppId)},
      {"VANTRO_WEIXIN_APP_SECRET", text(WeiXin.AppSecret)},
      {"VANTRO_WEIXIN_SITE", text(WeiXin.Site)},
      {"VANTRO_WEIXIN_HTTP_TAIL", text(WeiXin.HttpTail)},
      {"VANTRO_WEIXIN_API_SITE", text(WeiXin.ApiSite)},
      {"VANTRO_CONTENT_CHECK_ENABLE", boolean(ContentCheckEnable)},
      {"VANTRO_CONTENT_CHECK_FAIL_CLOSED", boolean(ContentCheckFailClosed)},
  };
}

}  // namespace

std::string weixin::AppUrl(std::string_view code) const {
  // No separators are added around Site and HttpTail: Site has to end where a parameter may begin,
  // as in "...jscode2session?", and HttpTail has to bring its own "&". A code of "a b&c" goes in
  // as "a+b%26c", so it can't start a parameter of its own.
  return fmt::format("{}appid={}&secret={}&js_code={}{}", Site, AppId, AppSecret,
                     escape_query_value(code), HttpTail);
}

void init() {
  JwtApiAuthWhiteList.clear();
  JwtApiAuthWhiteList.emplace("/api/users/wx/login", "POST");
}

std::expected<void, std::string> load_environment() {
  for (const Override& o : overrides()) {
    const char* value = std::getenv(o.variable);
    if (value == nullptr) continue;
    // The first bad value ends the walk; rows before it stay applied, those after it are not
    // looked at.
    if (auto applied = o.apply(value); !applied) {
      return std::unexpected(fmt::format("invalid value of {}: {}", o.variable, applied.error()));
    }
  }
  return {};
}

}  // namespace vantro::config
