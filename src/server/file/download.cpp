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

// The live file from the database, or nothing once the failure has been answered.
std::optional<dao::File> read_file(http::Context& c, const std::string& file_id) {
  logger::trace("从msyql中获取文件数据，file_uuid:{}", file_id);
  auto found = dao::File_Query(file_id);
  if (!found) {
    logger::error("文件下载失败,fileId:{},err:{}", file_id, found.error());
    answer_json_text(c, status::internal_server_error, "文件下载失败");
    return std::nullopt;
  }
  if (!*found) {
    logger::error("文件下载失败，文件file_id:{}不存在", file_id);
    answer_json_text(c, status::not_found, "文件不存在");
    return std::nullopt;
  }
  return std::move(*found);
}

// Answers with the file: its three headers in this order, then `content` as the body. Any
// caller may have uploaded the content, so the two headers after them forbid a browser to
// guess another media type for it or to run it as a page of this origin.
void send_file(http::Context& c, const dao::File& file, std::string content) {
  logger::trace("文件{}下载成功，文件大小:{}，数据库中blob实际大小:{}", file.FileName,
                file.FileSize, content.size());
  c.set_header("Content-Disposition", attachment_disposition(file.FileName));
  c.set_header("Content-Type", file.FileType);
  c.set_header("Accept-Length", std::to_string(file.FileSize));
  c.set_header("X-Content-Type-Options", "nosniff");
  c.set_header("Content-Security-Policy", "default-src 'none'; sandbox");
  c.status(status::ok);
  c.response().body() = std::move(content);
  c.write_header_now();
}

}  // namespace

// A cached record is shared with other requests, so its content is copied into the answer;
// a record read for this request alone gives its content up.
void Download(http::Context& c) {
  DownloadURI uri;
  if (auto bound = httpreply::ShouldBindUri(c, uri); !bound) {
    return answer_json_text(c, status::bad_request, "invalid download uri,err:" + bound.error());
  }
  if (config::FileCacheEnable) {
    if (const help::CachedFile cached = help::GetFileCache(uri.FileId)) {
      logger::trace("从内存缓存中获取文件数据，file_uuid:{}", uri.FileId);
      return send_file(c, *cached, cached->FileContent);
    }
  }
  // Counted before the read: an uploader's delete that overtakes it keeps the record it
  // read out of the cache.
  const std::uint64_t deletions = config::FileCacheEnable ? help::FileCacheDeletions() : 0;
  std::optional<dao::File> file = read_file(c, uri.FileId);
  if (!file) return;
  if (config::FileCacheEnable) {
    auto shared = std::make_shared<const dao::File>(std::move(*file));
    help::SetFileCache(uri.FileId, shared, deletions);
    return send_file(c, *shared, shared->FileContent);
  }
  std::string content = std::move(file->FileContent);
  send_file(c, *file, std::move(content));
}

}  // namespace vantro::server::file
