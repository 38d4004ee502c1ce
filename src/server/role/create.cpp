/*
 * Adds a role to the catalogue from a JSON request. The role's name and its other prose are put
 * through the content check, the request is copied into a row, and the id given by the insert is
 * sent back. A refused check ends the request before anything is stored.
 */
#include "dao/character.hpp"
#include "logger/log.hpp"
#include "server/content_check/route_check.hpp"
#include "server/httpreply/route.hpp"
#include "server/role/role.hpp"

namespace vantro::server::role {

void Create(http::Context& c) {
  // The route resolves the JSON body alone, so the check below is the overload that takes no user
  // id.
  httpreply::route(httpreply::from_json<CreateRequest>(httpreply::kInvalidJsonData))
      .serve(c, [&c](httpreply::ReplyData& reply, const CreateRequest& request) {
        // The catalogue is shared, so a new role's texts are checked as a post's are.
        if (!contentcheck::passes(
                c, reply, contentcheck::Scene::kForum,
                {.contents = {request.RoleName, request.WakeupWords, request.WorldScenario,
                              request.Description, request.Dialogues}})) {
          return;
        }
        // An empty emojis is stored as the text "{}", so the stored value is still a JSON object;
        // any other text is stored as it came.
        dao::Character role{.VoiceId = request.VoiceId,
                            .AvatarId = request.AvatarId,
                            .BackgroundIds = request.BackgroundIds,
                            .Name = request.RoleName,
                            .WakeupWords = request.WakeupWords,
                            .WorldScenario = request.WorldScenario,
                            .Description = request.Description,
                            .Emojis = request.Emojis.empty() ? "{}" : request.Emojis,
                            .Dialogues = request.Dialogues};
        auto id = dao::Character_Insert(role);
        if (!id) {
          logger::error("dao.Character_Insert failed, err:{}", id.error());
          return httpreply::fail(reply, 500, "添加角色失败");
        }
        reply.Data = CreateReply{*id};
      });
}

}  // namespace vantro::server::role
