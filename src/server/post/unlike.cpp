/*
 * Removes the caller's like from a post: the caller's id and the post id from the URI go to one
 * DAO call, whose error becomes a 500 reply.
 */
#include "dao/post_like.hpp"
#include "logger/log.hpp"
#include "server/httpreply/route.hpp"
#include "server/post/post.hpp"

namespace vantro::server::post {

// Unliking a post the caller never liked is a success.
void UnLike(http::Context& c) {
  httpreply::route(httpreply::caller, httpreply::from_uri<QueryURI>(httpreply::kInvalidUriPath))
      .serve(c, [](httpreply::ReplyData& reply, std::int32_t userId, const QueryURI& uri) {
        // Only an error in the result fails the request; otherwise the handler leaves the reply
        // untouched.
        if (auto unliked = dao::PostLike_UnLike(userId, uri.PostId); !unliked) {
          logger::error("贴子取消点赞删除数据库异常，userId:{},postId:{},err:{}", userId,
                        uri.PostId, unliked.error());
          return httpreply::fail(reply, 500, "贴子取消点赞异常");
        }
      });
}

}  // namespace vantro::server::post
