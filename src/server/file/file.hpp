// Files: upload into the database, download by file id without a token, delete one's own.
#pragma once

#include <string>

#include "http/context.hpp"
#include "json/describe.hpp"

namespace vantro::server::file {

struct UploadReply {
  std::string FileId;
};

constexpr auto describe(json::Type<UploadReply>) {
  return json::record("UploadReply", json::field("FileId", &UploadReply::FileId).json("file_id"));
}

struct DownloadURI {
  std::string FileId;
};

constexpr auto describe(json::Type<DownloadURI>) {
  return json::record("DownloadURI",
                      json::field("FileId", &DownloadURI::FileId).uri("file_id").binding("len=32"));
}

struct DeleteURI {
  std::string FileId;
};

constexpr auto describe(json::Type<DeleteURI>) {
  return json::record("DeleteURI",
                      json::field("FileId", &DeleteURI::FileId).uri("file_id").binding("len=32"));
}

// POST /api/files/
void Upload(http::Context& c);
// GET /api/files/:file_id, on the engine root: no token needed.
void Download(http::Context& c);
// DELETE /api/files/:file_id
void Delete(http::Context& c);

}  // namespace vantro::server::file
