// Drafts: the one unpublished post of each user, always the caller's own. Records and
// handlers of the post package; a draft's body is the post's UploadRequest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "http/context.hpp"
#include "json/describe.hpp"
#include "json/value_types.hpp"

namespace vantro::server::post {

// The draft as replies carry it; its times are stored but not shown.
struct DraftInfo {
  std::int32_t UserId = 0;
  std::string Title;
  std::string Content;
  json::RawJson RoleIds;
};

constexpr auto describe(json::Type<DraftInfo>) {
  using R = DraftInfo;
  return json::record("DraftInfo", json::field("UserId", &R::UserId).json("user_id"),
                      json::field("Title", &R::Title).json("title"),
                      json::field("Content", &R::Content).json("content"),
                      json::field("RoleIds", &R::RoleIds).json("role_ids"));
}

struct QueryDraftReply {
  std::optional<post::DraftInfo> DraftInfo;  // null when the caller has no draft
};

constexpr auto describe(json::Type<QueryDraftReply>) {
  return json::record("QueryDraftReply",
                      json::field("DraftInfo", &QueryDraftReply::DraftInfo).json("draft_info"));
}

// GET /api/drafts/
void QueryDraft(http::Context& c);
// POST /api/drafts/
void SaveDraft(http::Context& c);
// DELETE /api/drafts/
void DeleteDraft(http::Context& c);

}  // namespace vantro::server::post
