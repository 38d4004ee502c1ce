#include "config/config.hpp"
#include "dao/file.hpp"
#include "logger/log.hpp"
#include "server/file/file.hpp"
#include "server/help/file_cache.hpp"
#include "server/help/get_user_id.hpp"
#include "server/httpreply/bind.hpp"
#include "server/httpreply/httpreply.hpp"

namespace vantro::server::file {

void Delete(http::Context& c) {
  httpreply::with_reply(c, [&](httpreply::ReplyData& reply) {
    const auto userId = help::GetUserId(c);
    if (!userId) return httpreply::fail(reply, 404, "无法获取用户信息");
    DeleteURI uri;
    if (auto bound = httpreply::ShouldBindUri(c, uri); !bound) {
      return httpreply::fail(reply, 400, "invalid uri path,err:" + bound.error());
    }
    if (auto deleted = dao::File_Delete(uri.FileId, *userId); !deleted) {
      logger::error("删除文件失败，文件id:{},err:{}", uri.FileId, deleted.error());
      return httpreply::fail(reply, 500, "数据库删除失败");
    }
    // Only the uploader's delete removes the file, so only theirs drops the cached copy.
    if (config::FileCacheEnable) help::DeleteFileCache(uri.FileId, *userId);
  });
}

}  // namespace vantro::server::file
