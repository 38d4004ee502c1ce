#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "config/config.hpp"
#include "dao/file.hpp"
#include "json/writer.hpp"
#include "logger/log.hpp"
#include "server/file/attachment_disposition.hpp"
#include "server/file/file.hpp"
#include "server/file/shared_read.hpp"
#include "server/help/file_cache.hpp"
#include "server/httpreply/bind.hpp"

namespace vantro::server::file {

namespace {

using http::beast_http::status;

// Failures of the download are a JSON text (the message in double quotes), not the envelope.
void answer_json_text(http::Context& c, status code, const std::string& message) {
  auto encoded = json::encode(message);
  c.json(code, encoded ? *encoded : std::string{});
}

// The live file of a read, or nothing once the failure has been answered.
const dao::File* live_file(http::Context& c, const std::string& file_id,
                           const std::expected<std::optional<dao::File>, dao::DbError>& found) {
  if (!found) {
    logger::error("文件下载失败,fileId:{},err:{}", file_id, found.error());
    answer_json_text(c, status::internal_server_error, "文件下载失败");
    return nullptr;
  }
  if (!*found) {
    logger::error("文件下载失败，文件file_id:{}不存在", file_id);
    answer_json_text(c, status::not_found, "文件不存在");
    return nullptr;
  }
  return &**found;
}

// Answers with the file: its three headers in this order, then `content` as the body, which
// the answer shares (a cached record's, or a read's that other downloads send too). Any
// caller may have uploaded the content, so the two headers after them forbid a browser to
// guess another media type for it or to run it as a page of this origin.
void send_file(http::Context& c, const dao::File& file,
               std::shared_ptr<const std::string> content) {
  logger::trace("文件{}下载成功，文件大小:{}，数据库中blob实际大小:{}", file.FileName,
                file.FileSize, content->size());
  c.set_header("Content-Disposition", attachment_disposition(file.FileName));
  c.set_header("Content-Type", file.FileType);
  c.set_header("Accept-Length", std::to_string(file.FileSize));
  c.set_header("X-Content-Type-Options", "nosniff");
  c.set_header("Content-Security-Policy", "default-src 'none'; sandbox");
  c.status(status::ok);
  c.response().body().share(std::move(content));
  c.write_header_now();
}

// The content of a shared record, kept alive by the answers that send it.
std::shared_ptr<const std::string> content_of(const help::CachedFile& file) {
  return {file, &file->FileContent};
}

// What the database says of a cached file that has not been confirmed lately.
enum class Confirmation { live, gone, failed };

// Confirms with a one-row read, past the confirmation interval, that the cached file is still
// live: another process may have deleted it. A failed read is answered as a failed download
// read: serving the cached copy then could serve a deleted file.
Confirmation confirm_live(http::Context& c, const std::string& file_id,
                          const help::FileCache::Lookup& cached) {
  if (cached.confirmed) return Confirmation::live;
  const help::FileCache::ReadStart read = help::FileCacheReadStart();
  const auto live = dao::File_Exists(file_id);
  if (!live) {
    logger::error("文件下载失败,fileId:{},err:{}", file_id, live.error());
    answer_json_text(c, status::internal_server_error, "文件下载失败");
    return Confirmation::failed;
  }
  if (!*live) {
    help::DropFileCache(file_id, cached.file);
    return Confirmation::gone;
  }
  help::ConfirmFileCache(file_id, cached.file, read);
  return Confirmation::live;
}

// A file found gone takes the uncached way, which answers and logs its absence.
void download_through_cache(http::Context& c, const std::string& file_id) {
  if (const help::FileCache::Lookup cached = help::GetFileCache(file_id); cached.file) {
    switch (confirm_live(c, file_id, cached)) {
      case Confirmation::live:
        logger::trace("从内存缓存中获取文件数据，file_uuid:{}", file_id);
        return send_file(c, *cached.file, content_of(cached.file));
      case Confirmation::failed:
        return;
      case Confirmation::gone:
        break;
    }
  }
  // Taken before the read: an uploader's delete that overtakes it keeps the record it read
  // out of the cache, and the record counts as live from here.
  const help::FileCache::ReadStart read = help::FileCacheReadStart();
  logger::trace("从msyql中获取文件数据，file_uuid:{}", file_id);
  auto found = dao::File_Query(file_id);
  if (live_file(c, file_id, found) == nullptr) return;
  auto shared = std::make_shared<const dao::File>(std::move(**found));
  help::SetFileCache(file_id, shared, read);
  send_file(c, *shared, content_of(shared));
}

}  // namespace

// The content is held once however many download it: a cached record's, or one read that
// concurrent downloads of the file share.
void Download(http::Context& c) {
  DownloadURI uri;
  if (auto bound = httpreply::ShouldBindUri(c, uri); !bound) {
    return answer_json_text(c, status::bad_request, "invalid download uri,err:" + bound.error());
  }
  if (config::FileCacheEnable) return download_through_cache(c, uri.FileId);
  logger::trace("从msyql中获取文件数据，file_uuid:{}", uri.FileId);
  const SharedFileRead read = read_file_shared(uri.FileId);
  const dao::File* file = live_file(c, uri.FileId, read->found);
  if (file == nullptr) return;
  send_file(c, *file, std::shared_ptr<const std::string>(read, &file->FileContent));
}

}  // namespace vantro::server::file
