#include "dao/draft.hpp"

#include "logger/log.hpp"
#include "server/help/get_user_id.hpp"
#include "server/httpreply/bind.hpp"
#include "server/httpreply/httpreply.hpp"
#include "server/post/draft.hpp"
#include "server/post/post.hpp"

namespace vantro::server::post {

// The first save creates the draft; later ones replace its title, text and role ids.
void SaveDraft(http::Context& c) {
  httpreply::with_reply(c, [&](httpreply::ReplyData& reply) {
    const auto userId = help::GetUserId(c);
    if (!userId) return httpreply::fail(reply, 404, "无法获取用户信息");
    UploadRequest request;
    if (auto bound = httpreply::ShouldBindJSON(c, request); !bound) {
      return httpreply::fail(reply, 400, "bad request, err:" + bound.error());
    }
    dao::Draft draft;
    draft.UserId = *userId;
    draft.Title = std::move(request.Title);
    draft.Content = std::move(request.Content);
    draft.RoleIds = std::move(request.RoleIds.text);
    if (auto saved = dao::Draft_Save(draft); !saved) {
      logger::error("保存草稿失败，userId:{},err:{}", *userId, saved.error());
      return httpreply::fail(reply, 500, "保存草稿失败");
    }
  });
}

// No draft is a success with draft_info null.
void QueryDraft(http::Context& c) {
  httpreply::with_reply(c, [&](httpreply::ReplyData& reply) {
    const auto userId = help::GetUserId(c);
    if (!userId) return httpreply::fail(reply, 404, "无法获取用户信息");
    auto draft = dao::Draft_Query(*userId);
    if (!draft) {
      logger::error("查询草稿失败，userId:{},err:{}", *userId, draft.error());
      return httpreply::fail(reply, 500, "查询草稿失败");
    }
    QueryDraftReply data;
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
  httpreply::with_reply(c, [&](httpreply::ReplyData& reply) {
    const auto userId = help::GetUserId(c);
    if (!userId) return httpreply::fail(reply, 404, "无法获取用户信息");
    if (auto deleted = dao::Draft_Delete(*userId); !deleted) {
      logger::error("删除草稿失败，userId:{},err:{}", *userId, deleted.error());
      return httpreply::fail(reply, 500, "删除草稿失败");
    }
  });
}

}  // namespace vantro::server::post
