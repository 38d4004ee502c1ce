/*
 * Answers a single post, and holds the copy from database row to reply record that the post list
 * uses too. Query reads the post, its like count, the caller's like and the author in turn, and
 * stops at the first failure. The post comes first because the author's id is taken from it, and a
 * missing post ends the request before the other reads.
 */
#include "common/time.hpp"
#include "dao/post.hpp"
#include "dao/post_like.hpp"
#include "dao/user.hpp"
#include "logger/log.hpp"
#include "server/httpreply/route.hpp"
#include "server/post/post.hpp"

namespace vantro::server::post {

void copy_from_mysql(dao::Post&& data, std::int64_t like_count, bool is_like,
                     const dao::User* user_info, PostInfo& detail) {
  detail.PostId = data.ID;
  detail.UserId = data.UserId;
  detail.Title = std::move(data.Title);
  detail.Content = std::move(data.Content);
  detail.RoleIds = json::RawJson{std::move(data.RoleIds)};
  detail.LikeCount = like_count;
  detail.IsLike = is_like;
  detail.CreatedAt = format_local_datetime(data.CreatedAt);
  // Without a user the two fields are left untouched, so they end up empty only if the caller
  // passes a fresh record, as Query and List do.
  if (user_info != nullptr) {
    detail.UserAvatarId = user_info->AvatarId;
    detail.Username = user_info->Username;
  }
}

// A post that was never stored, or was deleted, answers 404 "帖子不存在": there is nothing to
// fill the reply record from.
void Query(http::Context& c) {
  httpreply::route(httpreply::caller, httpreply::from_uri<QueryURI>(httpreply::kInvalidUriPath))
      .serve(c, [](httpreply::ReplyData& reply, std::int32_t userId, const QueryURI& uri) {
        auto post = dao::Post_Query(uri.PostId);
        if (!post) {
          logger::error("帖子数据库查询失败，post_id:{},err:{}", uri.PostId, post.error());
          return httpreply::fail(reply, 500, "帖子查询异常");
        }
        // The query itself succeeded but found no row. The dereferences of the post below rely on
        // both this check and the one above.
        if (!*post) return httpreply::fail(reply, 404, "帖子不存在");
        auto count = dao::PostLike_Count(uri.PostId);
        if (!count) {
          logger::error("贴子点赞数查询失败，post_id:{},err:{}", uri.PostId, count.error());
          return httpreply::fail(reply, 500, "贴子点赞数查询异常");
        }
        auto liked = dao::PostLike_Exists(userId, uri.PostId);
        if (!liked) {
          logger::error("贴子用户是否点赞查询失败，user_id:{},post_id:{},err:{}", userId,
                        uri.PostId, liked.error());
          return httpreply::fail(reply, 500, "贴子用户是否点赞查询失败");
        }
        auto author = dao::User_Query((*post)->UserId);
        if (!author) {
          logger::error("查询帖子发布者信息失败，user_id:{},post_id:{},err:{}", (*post)->UserId,
                        uri.PostId, author.error());
          return httpreply::fail(reply, 500, "查询帖子发布者信息失败");
        }
        QueryReply data;
        // An author without a row becomes a null pointer rather than an error. Otherwise the
        // pointer refers to the local author, which outlives the call. The post's texts are moved
        // out here, after its last other use.
        copy_from_mysql(std::move(**post), *count, *liked, *author ? &**author : nullptr,
                        data.PostInfo);
        reply.Data = std::move(data);
      });
}

}  // namespace vantro::server::post
