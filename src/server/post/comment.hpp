// Comments under posts: records and handlers of the post package.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "http/context.hpp"
#include "json/describe.hpp"

namespace vantro::server::post {

// One comment as replies carry it, with its commenter's name and avatar.
struct CommentInfo {
  std::uint64_t CommentId = 0;
  std::string Content;
  std::string Time;
  std::int32_t UserId = 0;
  std::string Username;  // empty when the commenter has no live user row
  std::string AvatarId;  // empty when the commenter has no live user row
};

constexpr auto describe(json::Type<CommentInfo>) {
  using R = CommentInfo;
  return json::record("CommentInfo", json::field("CommentId", &R::CommentId).json("comment_id"),
                      json::field("Content", &R::Content).json("content"),
                      json::field("Time", &R::Time).json("time"),
                      json::field("UserId", &R::UserId).json("user_id"),
                      json::field("Username", &R::Username).json("username"),
                      json::field("AvatarId", &R::AvatarId).json("avatar_id"));
}

struct UploadCommentRequest {
  std::string Content;
};

constexpr auto describe(json::Type<UploadCommentRequest>) {
  return json::record(
      "UploadCommentRequest",
      json::field("Content", &UploadCommentRequest::Content).json("content").binding("min=1"));
}

struct QueryCommentURI {
  std::uint64_t PostId = 0;
};

constexpr auto describe(json::Type<QueryCommentURI>) {
  return json::record(
      "QueryCommentURI",
      json::field("PostId", &QueryCommentURI::PostId).uri("post_id").binding("min=1"));
}

// The comment is addressed by its id alone; the post id is checked and logged only.
struct DeleteCommentURI {
  std::uint64_t PostId = 0;
  std::uint64_t CommentId = 0;
};

constexpr auto describe(json::Type<DeleteCommentURI>) {
  using R = DeleteCommentURI;
  return json::record("DeleteCommentURI",
                      json::field("PostId", &R::PostId).uri("post_id").binding("min=1"),
                      json::field("CommentId", &R::CommentId).uri("comment_id").binding("min=1"));
}

struct QueryCommentReply {
  std::vector<CommentInfo> CommentList;
};

constexpr auto describe(json::Type<QueryCommentReply>) {
  return json::record(
      "QueryCommentReply",
      json::field("CommentList", &QueryCommentReply::CommentList).json("comment_list"));
}

// GET /api/post/:post_id/comments/ (asks for no caller)
void QueryComment(http::Context& c);
// POST /api/post/:post_id/comments/
void UploadComment(http::Context& c);
// DELETE /api/post/:post_id/comments/:comment_id
void DeleteComment(http::Context& c);

}  // namespace vantro::server::post
