#include "server/wx/login.hpp"

#include "dao/user.hpp"
#include "json/default_text.hpp"
#include "logger/log.hpp"
#include "middleware/jwt/jwt.hpp"
#include "server/help/unique_id.hpp"
#include "server/httpreply/route.hpp"
#include "server/wx/code_exchange.hpp"

namespace vantro::server::wx {

namespace {

// The record a first login inserts (the OpenID is set by the insert).
dao::User new_wx_user() {
  dao::User fresh;
  fresh.Username = get_default_wx_username();
  fresh.Tags = "{}";
  fresh.Persona = "{}";
  return fresh;
}

}  // namespace

std::string get_default_wx_username() {
  return "微信用户" + help::GetUniqueIdEachSecond();
}

void WxLogin(http::Context& c) {
  httpreply::route(httpreply::from_json<LoginRequest>(httpreply::kInvalidJsonDataSpaced))
      .serve(c, [&](httpreply::ReplyData& reply, const LoginRequest& request) {
        logger::trace("微信登录，请求参数:{}", json::default_text(request));
        // A login queued behind the exchanges in progress has the rest of the exchange's time
        // limit to start its own.
        auto openId = get_wx_login_open_id(request.Code, c.queued_at() + wx_time_limits().total);
        if (!openId) {
          logger::error("请求微信获取OpenId失败，err:{}", openId.error());
          return httpreply::fail(reply, 503, "第三方服务错误");
        }
        // The look-up and the insert of a first login run under the OpenID's named lock, so
        // overlapping first logins create one user.
        auto login = dao::User_WX_QueryOrInsert(*openId, new_wx_user());
        if (!login && login.error().while_inserting) {
          logger::error("微信登录，数据库用户添加失败,err：{}", login.error().error);
          return httpreply::fail(reply, 500, "用户添加失败");
        }
        if (!login) {
          logger::error("微信登录，数据库查询失败,err：{}", login.error().error);
          return httpreply::fail(reply, 500, "用户查询失败");
        }
        const dao::User& found = login->user;
        auto token = middleware::jwt::CreateToken(found.ID, found.Username);
        if (!token) {
          logger::error("微信登录，生成token失败，err:{}", token.error());
          return httpreply::fail(reply, 500, "token生成失败");
        }
        LoginReply data{*token, {}};
        user::Copy_User_Info(found, data.UserInfo);
        reply.Data = std::move(data);
        logger::trace("微信登录成功，应答:{{{} {}}}", reply.Status, reply.Message);
      });
}

}  // namespace vantro::server::wx
