#include "config/config.hpp"
#include "dao/file.hpp"
#include "logger/log.hpp"
#include "server/file/file.hpp"
#include "server/help/file_cache.hpp"
#include "server/httpreply/route.hpp"

namespace vantro::server::file {

void Delete(http::Context& c) {
  httpreply::route(httpreply::caller, httpreply::from_uri<DeleteURI>(httpreply::kInvalidUriPath))
      .serve(c, [](httpreply::ReplyData& reply, std::int32_t userId, const DeleteURI& uri) {
        if (auto deleted = dao::File_Delete(uri.FileId, userId); !deleted) {
          logger::error("删除文件失败，文件id:{},err:{}", uri.FileId, deleted.error());
          return httpreply::fail(reply, 500, "数据库删除失败");
        }
        // Only the uploader's delete removes the file, so only theirs drops the cached copy.
        if (config::FileCacheEnable) help::DeleteFileCache(uri.FileId, userId);
      });
}

}  // namespace vantro::server::file
