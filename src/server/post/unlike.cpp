#include "dao/post_like.hpp"
#include "logger/log.hpp"
#include "server/help/get_user_id.hpp"
#include "server/httpreply/bind.hpp"
#include "server/httpreply/httpreply.hpp"
#include "server/post/post.hpp"

namespace vantro::server::post {

// Unliking a post the caller never liked is a success.
void UnLike(http::Context& c) {
  httpreply::with_reply(c, [&](httpreply::ReplyData& reply) {
    const auto userId = help::GetUserId(c);
    if (!userId) return httpreply::fail(reply, 404, "无法获取用户信息");
    QueryURI uri;
    if (auto bound = httpreply::ShouldBindUri(c, uri); !bound) {
      return httpreply::fail(reply, 400, "invalid uri path,err:" + bound.error());
    }
    if (auto unliked = dao::PostLike_UnLike(*userId, uri.PostId); !unliked) {
      logger::error("贴子取消点赞删除数据库异常，userId:{},postId:{},err:{}", *userId, uri.PostId,
                    unliked.error());
      return httpreply::fail(reply, 500, "贴子取消点赞异常");
    }
  });
}

}  // namespace vantro::server::post
