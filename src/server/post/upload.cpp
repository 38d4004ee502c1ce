/*
 * Publishes a post on behalf of the caller. The text first goes through the content check, then
 * the request's fields are moved into a row and inserted, and last the caller's draft is deleted
 * and the new post's id put into the reply.
 */
#include "dao/draft.hpp"
#include "dao/post.hpp"
#include "logger/log.hpp"
#include "server/content_check/route_check.hpp"
#include "server/httpreply/route.hpp"
#include "server/post/post.hpp"

namespace vantro::server::post {

// Publishing ends the caller's draft; a draft that cannot be deleted is only logged, since
// the post is already stored.
void Upload(http::Context& c) {
  httpreply::route(httpreply::caller, httpreply::from_json<UploadRequest>(httpreply::kBadRequest))
      .serve(c, [&c](httpreply::ReplyData& reply, std::int32_t userId, UploadRequest& request) {
        // The check has to come before the moves below, which leave Title and Content unspecified.
        if (!contentcheck::passes(c, reply, userId, contentcheck::Scene::kForum,
                                  {.contents = {request.Content}, .title = request.Title})) {
          return;
        }
        dao::Post post;
        post.UserId = userId;
        post.Title = std::move(request.Title);
        post.Content = std::move(request.Content);
        post.RoleIds = std::move(request.RoleIds.text);
        auto postId = dao::Post_Insert(post);
        if (!postId) {
          logger::error("上传帖子到数据库中失败,err:{}", postId.error());
          return httpreply::fail(reply, 500, "上传帖子数据失败");
        }
        // The draft is deleted only once the insert has succeeded, so a failed insert returns with
        // the draft untouched.
        if (auto deleted = dao::Draft_Delete(userId); !deleted) {
          logger::error("删除草稿失败，userId:{},err:{}", userId, deleted.error());
        }
        reply.Data = UploadReply{*postId};
      });
}

}  // namespace vantro::server::post
