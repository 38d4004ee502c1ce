// The post board: posts and their likes. Comments and drafts live beside them (comment.hpp,
// draft.hpp) in the same package.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/time.hpp"
#include "dao/post.hpp"
#include "dao/user.hpp"
#include "http/context.hpp"
#include "json/describe.hpp"
#include "json/value_types.hpp"

namespace vantro::server::post {

// One post as replies carry it, with its like count, the caller's like and its author.
struct PostInfo {
  std::uint64_t PostId = 0;
  std::int32_t UserId = 0;
  std::string UserAvatarId;  // empty when the author has no live user row
  std::string Username;      // empty when the author has no live user row
  std::string CreatedAt;
  std::string Title;
  std::string Content;
  std::int64_t LikeCount = 0;
  bool IsLike = false;
  json::RawJson RoleIds;
};

constexpr auto describe(json::Type<PostInfo>) {
  using R = PostInfo;
  return json::record("PostInfo", json::field("PostId", &R::PostId).json("post_id"),
                      json::field("UserId", &R::UserId).json("user_id"),
                      json::field("UserAvatarId", &R::UserAvatarId).json("user_avatar_id"),
                      json::field("Username", &R::Username).json("username"),
                      json::field("CreatedAt", &R::CreatedAt).json("created_at"),
                      json::field("Title", &R::Title).json("title"),
                      json::field("Content", &R::Content).json("content"),
                      json::field("LikeCount", &R::LikeCount).json("like_count"),
                      json::field("IsLike", &R::IsLike).json("is_like"),
                      json::field("RoleIds", &R::RoleIds).json("role_ids"));
}

// The query of the post list. The role id is optional only in form: its min rule refuses it
// when absent, and an empty value reads as 0 (every role).
struct ListParam {
  Time StartTime = kZeroTime;
  Time StopTime = kZeroTime;
  std::optional<std::int32_t> RoleId;
};

constexpr auto describe(json::Type<ListParam>) {
  using R = ListParam;
  return json::record("ListParam",
                      json::field("StartTime", &R::StartTime)
                          .form("start_time")
                          .time_format(json::kDateTimeLayout)
                          .binding("required"),
                      json::field("StopTime", &R::StopTime)
                          .form("stop_time")
                          .time_format(json::kDateTimeLayout)
                          .binding("required,gtfield=StartTime"),
                      json::field("RoleId", &R::RoleId).form("role_id").binding("min=0"));
}

// The path of one post (reading, liking, unliking, commenting on it).
struct QueryURI {
  std::uint64_t PostId = 0;
};

constexpr auto describe(json::Type<QueryURI>) {
  return json::record("QueryURI",
                      json::field("PostId", &QueryURI::PostId).uri("post_id").binding("min=1"));
}

// The body of a post, and of a draft.
struct UploadRequest {
  std::string Title;
  std::string Content;
  json::RawJson RoleIds;  // stored as sent; may be left out; at most 65,535 bytes when compact
};

constexpr auto describe(json::Type<UploadRequest>) {
  using R = UploadRequest;
  return json::record("UploadRequest",
                      json::field("Title", &R::Title).json("title").binding("min=1"),
                      json::field("Content", &R::Content).json("content").binding("min=1"),
                      json::field("RoleIds", &R::RoleIds).json("role_ids").binding("max=65535"));
}

struct ListReply {
  std::vector<PostInfo> PostList;
};

constexpr auto describe(json::Type<ListReply>) {
  return json::record("ListReply", json::field("PostList", &ListReply::PostList).json("post_list"));
}

struct QueryReply {
  post::PostInfo PostInfo;
};

constexpr auto describe(json::Type<QueryReply>) {
  return json::record("QueryReply",
                      json::field("PostInfo", &QueryReply::PostInfo).json("post_info"));
}

struct UploadReply {
  std::uint64_t PostId = 0;
};

constexpr auto describe(json::Type<UploadReply>) {
  return json::record("UploadReply", json::field("PostId", &UploadReply::PostId).json("post_id"));
}

// GET /api/post/
void List(http::Context& c);
// GET /api/post/:post_id
void Query(http::Context& c);
// POST /api/post/
void Upload(http::Context& c);
// POST /api/post/:post_id/like
void Like(http::Context& c);
// DELETE /api/post/:post_id/like
void UnLike(http::Context& c);

// Fills `detail` from the post, its like count, the caller's like and its author (null when
// the author has no live user row, which leaves the name and avatar empty). The post's texts
// are moved: a list holds many of them.
void copy_from_mysql(dao::Post&& data, std::int64_t like_count, bool is_like,
                     const dao::User* user_info, PostInfo& detail);

}  // namespace vantro::server::post
