// What one request of each benchmarked endpoint runs on the database, through the same
// data-access functions as its handler and nothing else: no HTTP, no JSON, no token.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/time.hpp"

namespace vantro::bench {

// POST /api/users/wx/login of an existing user: the OpenID's named lock, the look-up and the
// release on one connection. False when a statement failed or the user had to be created.
bool login_statements(std::string_view open_id);

// GET /api/roles/all: the whole catalogue.
bool all_roles_statements();

// GET /api/chat_records/all: the user's records in the range, then the roles they name.
bool chat_history_statements(std::int32_t user_id, Time start_time, Time stop_time);

// POST /api/chat_records/: the insert of one message.
bool chat_upload_statements(std::int32_t user_id, std::int32_t role_id, std::string_view message);

// GET /api/post/: the window's posts, their like counts, the caller's likes among them and
// their authors.
bool post_list_statements(std::int32_t user_id, Time start_time, Time stop_time,
                          std::int32_t role_id);

// POST /api/post/:post_id/like (like = true) or DELETE of the same (like = false).
bool like_statements(std::int32_t user_id, std::uint64_t post_id, bool like);

// GET /api/post/:post_id/comments/: the comments, then their commenters' names.
bool comment_list_statements(std::uint64_t post_id);
// GET /api/files/:file_id with the cache off: the whole file, content included. False when
// the statement failed or found no file.
bool file_download_statements(std::string_view uuid);

// POST /api/files/: the insert of `content` under the new id `uuid`.
bool file_upload_statements(std::string uuid, std::int32_t user_id, std::string_view content);

}  // namespace vantro::bench
