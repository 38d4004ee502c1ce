#include "dao/character.hpp"
#include "logger/log.hpp"
#include "server/httpreply/bind.hpp"
#include "server/httpreply/httpreply.hpp"
#include "server/role/role.hpp"

namespace vantro::server::role {

void Create(http::Context& c) {
  httpreply::with_reply(c, [&](httpreply::ReplyData& reply) {
    CreateRequest request;
    if (auto bound = httpreply::ShouldBindJSON(c, request); !bound) {
      return httpreply::fail(reply, 400, "invalid json data,err:" + bound.error());
    }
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
