#include "dao/post_like.hpp"
#include "logger/log.hpp"
#include "server/help/get_user_id.hpp"
#include "server/httpreply/bind.hpp"
#include "server/httpreply/httpreply.hpp"
#include "server/post/post.hpp"

namespace vantro::server::post {

// A second like of the same post finds the first and adds nothing; the post id is not looked
// up, so a like of an id that names no post is stored all the same.
void Like(http::Context& c) {
  httpreply::with_reply(c, [&](httpreply::ReplyData& reply) {
    const auto userId = help::GetUserId(c);
    if (!userId) return httpreply::fail(reply, 404, "无法获取用户信息");
    QueryURI uri;
    if (auto bound = httpreply::ShouldBindUri(c, uri); !bound) {
      return httpreply::fail(reply, 400, "invalid uri path,err:" + bound.error());
    }
    dao::PostLike like;
    like.PostId = uri.PostId;
    like.UserId = *userId;
    if (auto liked = dao::PostLike_Like(like); !liked) {
      logger::error("贴子点赞插入数据库异常，userId:{},postId:{},err:{}", *userId, uri.PostId,
                    liked.error());
      return httpreply::fail(reply, 500, "贴子点赞异常");
    }
  });
}

}  // namespace vantro::server::post
