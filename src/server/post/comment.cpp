/*
 * Stores, lists and deletes the comments under a post. In each handler the route turns the request
 * into typed arguments and the lambda passes them to the dao layer; a failed database call is
 * logged and answered with 500. Uploading puts the text through the content check before anything
 * is stored. Listing builds its records in two steps, first from the comment rows and then from
 * one batch of user rows matched by user id.
 */
#include "server/post/comment.hpp"

#include <unordered_set>
#include <vector>

#include "common/time.hpp"
#include "dao/post_comment.hpp"
#include "dao/user.hpp"
#include "json/default_text.hpp"
#include "logger/log.hpp"
#include "server/content_check/route_check.hpp"
#include "server/httpreply/route.hpp"
#include "server/post/post.hpp"

namespace vantro::server::post {

namespace {

// Fills only what the comment row holds; Username and AvatarId stay empty until QueryComment has
// read the users.
CommentInfo comment_info_of(const dao::PostComment& comment) {
  CommentInfo info;
  info.CommentId = comment.ID;
  info.Content = comment.Content;
  info.Time = format_local_datetime(comment.CreatedAt);
  info.UserId = comment.UserId;
  return info;
}

// Each commenter once, in the order of their first comment.
std::vector<std::int32_t> commenters_of(const std::vector<dao::PostComment>& comments) {
  std::vector<std::int32_t> userIds;
  std::unordered_set<std::int32_t> seen;
  for (const dao::PostComment& comment : comments) {
    // insert reports true only for an id not seen before, so comments by users 7, 3, 7 give 7, 3.
    // The set answers the membership test; the vector keeps the order.
    if (seen.insert(comment.UserId).second) userIds.push_back(comment.UserId);
  }
  return userIds;
}

}  // namespace

// The post id is not looked up: a comment under an id that names no post is stored all the
// same.
void UploadComment(http::Context& c) {
  httpreply::route(httpreply::caller, httpreply::from_uri<QueryURI>(httpreply::kInvalidUriPath),
                   httpreply::from_json<UploadCommentRequest>(httpreply::kBadRequest))
      .serve(c, [&c](httpreply::ReplyData& reply, std::int32_t userId, const QueryURI& uri,
                     const UploadCommentRequest& request) {
        // Runs before the insert, so a text that does not pass is never stored. The handler then
        // returns without setting a failure of its own; passes is handed the reply for that.
        if (!contentcheck::passes(c, reply, userId, contentcheck::Scene::kComment,
                                  {.contents = {request.Content}})) {
          return;
        }
        dao::PostComment comment;
        comment.UserId = userId;
        comment.PostId = uri.PostId;
        comment.Content = request.Content;
        if (auto inserted = dao::PostComment_Insert(comment); !inserted) {
          logger::error("评论上传失败，request:{}", json::default_text(request));
          return httpreply::fail(reply, 500, "评论上传失败");
        }
      });
}

// At most two statements: the comments, and one look-up of all commenters when there is any.
void QueryComment(http::Context& c) {
  httpreply::route(httpreply::from_uri<QueryCommentURI>(httpreply::kInvalidUriPath))
      .serve(c, [](httpreply::ReplyData& reply, const QueryCommentURI& uri) {
        auto comments = dao::PostComment_QueryListByPostId(uri.PostId);
        if (!comments) {
          logger::error("查询评论列表失败,post_id:{}", uri.PostId);
          return httpreply::fail(reply, 500, "查询评论列表失败");
        }
        QueryCommentReply data;
        data.CommentList.reserve(comments->size());
        for (const dao::PostComment& comment : *comments) {
          data.CommentList.push_back(comment_info_of(comment));
        }
        // With no comments there is nobody to look up, and the reply carries an empty list.
        if (!comments->empty()) {
          const std::vector<std::int32_t> listUserId = commenters_of(*comments);
          auto users = dao::User_Query_List_BaseInfo(listUserId);
          if (!users) {
            logger::error("查询评论用户基本信息失败,listUserId:{},err:{}",
                          json::default_text(listUserId), users.error());
            return httpreply::fail(reply, 500, "查询评论用户基本信息失败");
          }
          for (CommentInfo& info : data.CommentList) {
            const auto user = users->find(info.UserId);
            // A commenter missing from the map is no error: the comment stays in the list with an
            // empty name and avatar.
            if (user == users->end()) continue;
            info.Username = user->second.Username;
            info.AvatarId = user->second.AvatarId;
          }
        }
        // Set only after both reads have succeeded, so a failure above never leaves a partial list
        // in the reply.
        reply.Data = std::move(data);
      });
}

// Only the caller's own comment is deleted; another's, or none, gives the same success.
void DeleteComment(http::Context& c) {
  httpreply::route(httpreply::caller,
                   httpreply::from_uri<DeleteCommentURI>(httpreply::kInvalidUriPath))
      .serve(c, [](httpreply::ReplyData& reply, std::int32_t userId, const DeleteCommentURI& uri) {
        if (auto deleted = dao::PostComment_Delete(uri.CommentId, userId); !deleted) {
          logger::error("删除评论失败，userId:{},param:{},err:{}", userId, json::default_text(uri),
                        deleted.error());
          return httpreply::fail(reply, 500, "删除评论失败");
        }
      });
}

}  // namespace vantro::server::post
