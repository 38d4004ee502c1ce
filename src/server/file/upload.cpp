#include <fmt/format.h>

#include <expected>
#include <string>

#include "common/content_sniff.hpp"
#include "dao/file.hpp"
#include "http/plain_log.hpp"
#include "logger/log.hpp"
#include "logger/logged_value.hpp"
#include "server/file/file.hpp"
#include "server/help/file_id.hpp"
#include "server/httpreply/route.hpp"

namespace vantro::server::file {

namespace {

constexpr std::string_view kFileTooLarge = "上传文件超过限制，目前最多支持16M文件上传";

enum class PartFailure { kNoFilePart, kTooLarge, kUnreadable };

// The part named "file", or why there is none: a body over the engine's limits is too large,
// a body the server could not store is unreadable, anything else (not a multipart form,
// malformed, no such part) is no part.
std::expected<const http::FormFile*, PartFailure> file_part(http::Context& c) {
  if (c.body().too_large()) return std::unexpected(PartFailure::kTooLarge);
  if (!c.body().failure().empty()) return std::unexpected(PartFailure::kUnreadable);
  auto form = c.multipart_form();
  if (!form) return std::unexpected(PartFailure::kNoFilePart);
  const http::FormFile* part = (*form)->first_file("file");
  if (part == nullptr) return std::unexpected(PartFailure::kNoFilePart);
  return part;
}

void fail_on(httpreply::ReplyData& reply, PartFailure failure) {
  switch (failure) {
    case PartFailure::kTooLarge:
      return httpreply::fail(reply, 413, std::string(kFileTooLarge));
    case PartFailure::kUnreadable:
      return httpreply::fail(reply, 500, "copy file failed");
    case PartFailure::kNoFilePart:
      return httpreply::fail(reply, 400, "无法获取文件信息");
  }
}

// The record to store: the content copied out of the request body once, its media type
// sniffed from the content alone (the part's declared type is ignored).
dao::File file_of(const http::FormFile& part, std::int32_t uploader) {
  dao::File file;
  file.UserId = uploader;
  file.FileName = part.filename;
  file.FileSize = static_cast<std::uint32_t>(part.size);
  file.FileContent = std::string(part.content);
  file.FileType = detect_content_type(file.FileContent);
  return file;
}

}  // namespace

// The body is read as a multipart form here rather than by a binding step: its failures have
// answers of their own (413 for a file over the limit).
void Upload(http::Context& c) {
  httpreply::route(httpreply::caller)
      .serve(c, [&](httpreply::ReplyData& reply, std::int32_t userId) {
        const auto part = file_part(c);
        if (!part) return fail_on(reply, part.error());
        if ((*part)->size > dao::kMaxFileContentBytes) {
          return httpreply::fail(reply, 413, std::string(kFileTooLarge));
        }
        dao::File file = file_of(**part, userId);
        http::plain_log(fmt::format("文件上传请求，文件名:{}, 文件大小:{}, 文件类型:{}",
                                    logger::LoggedValue{file.FileName}, file.FileSize,
                                    file.FileType));
        auto id = help::NewFileId();
        if (!id) {
          logger::error("new file id failed,err:{}", id.error());
          return httpreply::fail(reply, 500, "文件上传保存失败");
        }
        file.UUID = std::move(*id);
        if (auto inserted = dao::File_Insert(file); !inserted) {
          logger::error("dao.File_Insert failed,err:{}", inserted.error());
          return httpreply::fail(reply, 500, "文件上传保存失败");
        }
        reply.Data = UploadReply{file.UUID};
      });
}

}  // namespace vantro::server::file
