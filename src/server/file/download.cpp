#include <memory>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "dao/file.hpp"
#include "logger/log.hpp"
#include "server/file/file.hpp"
#include "server/help/file_cache.hpp"
#include "server/httpreply/bind.hpp"
#include "server/json/writer.hpp"

namespace vantro::server::file {

namespace {

using http::beast_http::status;

// Failures of the download are a JSON text (the message in double quotes), not the envelope.
void answer_json_text(http::Context& c, status code, const std::string& message) {
  auto encoded = json::encode(message);
  c.json(code, encoded ? *encoded : std::string{});
}

// The stored name without control characters, which would break the header (CR, LF) or
// confuse whoever reads it.
std::string attachment_disposition(std::string_view file_name) {
  std::string value = "attachment;filename=";
  for (const char c : file_name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) value.push_back(c);
  }
  return value;
}

// The stored file from the cache (when it is on) or the database; nullptr after a failure
// has been answered.
help::CachedFile find_file(http::Context& c, const std::string& file_id) {
  if (config::FileCacheEnable) {
    if (help::CachedFile cached = help::GetFileCache(file_id)) {
      logger::trace("从内存缓存中获取文件数据，file_uuid:{}", file_id);
      return cached;
    }
  }
  logger::trace("从msyql中获取文件数据，file_uuid:{}", file_id);
  auto found = dao::File_Query(file_id);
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
  auto file = std::make_shared<const dao::File>(std::move(**found));
  if (config::FileCacheEnable) help::SetFileCache(file_id, file);
  return file;
}

}  // namespace

void Download(http::Context& c) {
  DownloadURI uri;
  if (auto bound = httpreply::ShouldBindUri(c, uri); !bound) {
    return answer_json_text(c, status::bad_request, "invalid download uri,err:" + bound.error());
  }
  const help::CachedFile file = find_file(c, uri.FileId);
  if (!file) return;
  logger::trace("文件{}下载成功，文件大小:{}，数据库中blob实际大小:{}", file->FileName,
                file->FileSize, file->FileContent.size());
  c.set_header("Content-Disposition", attachment_disposition(file->FileName));
  c.set_header("Content-Type", file->FileType);
  c.set_header("Accept-Length", std::to_string(file->FileSize));
  c.data(status::ok, file->FileType, file->FileContent);
}

}  // namespace vantro::server::file
