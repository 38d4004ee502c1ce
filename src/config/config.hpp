// Every setting of the service. Each keeps its built-in value unless the environment
// overrides it at start; nothing writes a setting once serving has begun.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

namespace vantro::config {

// The mini-program's credentials, the code-to-session endpoint and the platform's server API.
struct weixin {
  std::string AppId;
  std::string AppSecret;
  std::string Site;
  std::string HttpTail;
  // Scheme and host of the access-token and content-check endpoints, without a closing "/".
  std::string ApiSite = "https://api.weixin.qq.com";

  // The code-to-session request address for a login code (the code escaped as a query value).
  std::string AppUrl(std::string_view code) const;
};

inline weixin WeiXin{"", "", "https://api.weixin.qq.com/sns/jscode2session?",
                     "&grant_type=authorization_code", "https://api.weixin.qq.com"};
inline std::string MysqlDSN =
    "vantro:@tcp(127.0.0.1:3306)/vantro?charset=utf8mb4&parseTime=true&loc=Local";
inline bool TlsEnable = true;
inline std::string TlsFileKey = "./cert/server.key";
inline std::string TlsFilePem = "./cert/server.pem";
inline std::string ServerListenAddress = "0.0.0.0:8002";
// Health, readiness and the figures, on a listener of their own; empty: none, so that several
// processes on one host never contend for its port.
inline std::string AdminListenAddress;
inline bool JwtEnable = true;
inline std::string JwtKey;
// Request path → the one method that passes the token gate without a token.
inline std::map<std::string, std::string, std::less<>> JwtApiAuthWhiteList;
inline bool CorsEnable = false;
inline std::uint32_t LogLevel = 6;
inline std::string LogFile = "./server.log";
inline bool UseDefaultUserId = false;
inline std::int32_t DefaultUserId = 7;
inline bool FileCacheEnable = false;
// The platform's content check of the text that users publish (posts, comments, user names,
// roles); needs WeiXin.AppId and WeiXin.AppSecret. When the check cannot be made, the route
// goes on (fail open) unless ContentCheckFailClosed.
inline bool ContentCheckEnable = false;
inline bool ContentCheckFailClosed = false;

// Builds the settings computed at start (the token whitelist).
void init();

// Applies the VANTRO_* environment overrides. A malformed value is an error naming the variable.
std::expected<void, std::string> load_environment();

}  // namespace vantro::config
