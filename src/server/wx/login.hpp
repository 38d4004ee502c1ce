// Login with the mini-program's one-time login code.
#pragma once

#include <string>

#include "http/context.hpp"
#include "json/describe.hpp"
#include "server/user/user.hpp"

namespace vantro::server::wx {

struct LoginRequest {
  std::string Code;
};

constexpr auto describe(json::Type<LoginRequest>) {
  return json::record("LoginRequest",
                      json::field("Code", &LoginRequest::Code).json("code").binding("min=1"));
}

struct LoginReply {
  std::string Token;
  user::UserInfo UserInfo;
};

constexpr auto describe(json::Type<LoginReply>) {
  return json::record("LoginReply", json::field("Token", &LoginReply::Token).json("token"),
                      json::field("UserInfo", &LoginReply::UserInfo).json("user_info"));
}

// POST /api/users/wx/login
void WxLogin(http::Context& c);

// "微信用户" followed by a fresh unique id.
std::string get_default_wx_username();

}  // namespace vantro::server::wx
