// Downloads of one file share one copy of its content: a download that comes while another
// reads the file waits for that read, and one that comes while answers still send content
// read earlier sends that content too, once a one-row read confirms the file is live; so any
// number of concurrent downloads hold the content once.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "common/reply_memory.hpp"
#include "dao/db_error.hpp"
#include "dao/file.hpp"

namespace vantro::server::file {

struct FileRead {
  std::expected<std::optional<dao::File>, dao::DbError> found;
  // The content's part of the replies' memory budget, held while any answer sends it.
  ReplyShare content_share;
};

using SharedFileRead = std::shared_ptr<const FileRead>;

// The file's row as one read in flight got it (this caller's own read when none was).
SharedFileRead read_file_shared(const std::string& file_id);

}  // namespace vantro::server::file
