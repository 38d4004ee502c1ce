/*
 * Saves, returns and deletes the caller's draft. The user id from the route is the only key the
 * handlers pass to the dao layer, so no request can name another user's draft. The role ids travel
 * as raw JSON text: saving unwraps them from the request, and querying wraps the stored text again
 * for the reply.
 */
#include "dao/draft.hpp"

#include "logger/log.hpp"
#include "server/httpreply/route.hpp"
#include "server/post/draft.hpp"
#include "server/post/post.hpp"

namespace vantro::server::post {

// The first save creates the draft; later ones replace its title, text and role ids.
void SaveDraft(http::Context& c) {
  httpreply::route(httpreply::caller, httpreply::from_json<UploadRequest>(httpreply::kBadRequest))
      .serve(c, [](httpreply::ReplyData& reply, std::int32_t userId, UploadRequest& request) {
        dao::Draft draft;
        draft.UserId = userId;
        // The request is taken by non-const reference so that its texts can be moved rather than
        // copied. They are gone from it afterwards, so the log line below can't quote them.
        draft.Title = std::move(request.Title);
        draft.Content = std::move(request.Content);
        draft.RoleIds = std::move(request.RoleIds.text);
        if (auto saved = dao::Draft_Save(draft); !saved) {
          logger::error("保存草稿失败，userId:{},err:{}", userId, saved.error());
          return httpreply::fail(reply, 500, "保存草稿失败");
        }
      });
}

// No draft is a success with draft_info null.
void QueryDraft(http::Context& c) {
  httpreply::route(httpreply::caller)
      .serve(c, [](httpreply::ReplyData& reply, std::int32_t userId) {
        auto draft = dao::Draft_Query(userId);
        if (!draft) {
          logger::error("查询草稿失败，userId:{},err:{}", userId, draft.error());
          return httpreply::fail(reply, 500, "查询草稿失败");
        }
        QueryDraftReply data;
        // Two levels: the check above rules out a failed query, this one tells whether a draft was
        // found. Without one, DraftInfo stays unset.
        if (*draft) {
          data.DraftInfo = DraftInfo{.UserId = (*draft)->UserId,
                                     .Title = std::move((*draft)->Title),
                                     .Content = std::move((*draft)->Content),
                                     .RoleIds = json::RawJson{std::move((*draft)->RoleIds)}};
        }
        reply.Data = std::move(data);
      });
}

// Deleting when there is no draft is a success.
void DeleteDraft(http::Context& c) {
  httpreply::route(httpreply::caller)
      .serve(c, [](httpreply::ReplyData& reply, std::int32_t userId) {
        if (auto deleted = dao::Draft_Delete(userId); !deleted) {
          logger::error("删除草稿失败，userId:{},err:{}", userId, deleted.error());
          return httpreply::fail(reply, 500, "删除草稿失败");
        }
      });
}

}  // namespace vantro::server::post
