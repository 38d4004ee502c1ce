#include "dao/post_like.hpp"
#include "logger/log.hpp"
#include "server/httpreply/route.hpp"
#include "server/post/post.hpp"

namespace vantro::server::post {

// A second like of the same post finds the first and adds nothing; the post id is not looked
// up, so a like of an id that names no post is stored all the same.
void Like(http::Context& c) {
  httpreply::route(httpreply::caller, httpreply::from_uri<QueryURI>(httpreply::kInvalidUriPath))
      .serve(c, [](httpreply::ReplyData& reply, std::int32_t userId, const QueryURI& uri) {
        dao::PostLike like;
        like.PostId = uri.PostId;
        like.UserId = userId;
        if (auto liked = dao::PostLike_Like(like); !liked) {
          logger::error("贴子点赞插入数据库异常，userId:{},postId:{},err:{}", userId, uri.PostId,
                        liked.error());
          return httpreply::fail(reply, 500, "贴子点赞异常");
        }
      });
}

}  // namespace vantro::server::post
