#include "dao/draft.hpp"
#include "dao/post.hpp"
#include "logger/log.hpp"
#include "server/help/get_user_id.hpp"
#include "server/httpreply/bind.hpp"
#include "server/httpreply/httpreply.hpp"
#include "server/post/post.hpp"

namespace vantro::server::post {

// Publishing ends the caller's draft; a draft that cannot be deleted is only logged, since
// the post is already stored.
void Upload(http::Context& c) {
  httpreply::with_reply(c, [&](httpreply::ReplyData& reply) {
    const auto userId = help::GetUserId(c);
    if (!userId) return httpreply::fail(reply, 404, "无法获取用户信息");
    UploadRequest request;
    if (auto bound = httpreply::ShouldBindJSON(c, request); !bound) {
      return httpreply::fail(reply, 400, "bad request, err:" + bound.error());
    }
    dao::Post post;
    post.UserId = *userId;
    post.Title = std::move(request.Title);
    post.Content = std::move(request.Content);
    post.RoleIds = std::move(request.RoleIds.text);
    auto postId = dao::Post_Insert(post);
    if (!postId) {
      logger::error("上传帖子到数据库中失败,err:{}", postId.error());
      return httpreply::fail(reply, 500, "上传帖子数据失败");
    }
    if (auto deleted = dao::Draft_Delete(*userId); !deleted) {
      logger::error("删除草稿失败，userId:{},err:{}", *userId, deleted.error());
    }
    reply.Data = UploadReply{*postId};
  });
}

}  // namespace vantro::server::post
