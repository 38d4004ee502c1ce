/*
 * Turns a request's parameters into the data-access calls of one endpoint and reduces their
 * outcome to a single bool. The functions share no state: where an endpoint needs several queries,
 * the rows of the first supply the ids for the next, held in local vectors. A failed call ends the
 * chain, so the later queries are not run. The rows are dropped at the end; the caller learns just
 * whether the request succeeded.
 */
#include "endpoint_statements.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "dao/character.hpp"
#include "dao/chat_record.hpp"
#include "dao/file.hpp"
#include "dao/post.hpp"
#include "dao/post_comment.hpp"
#include "dao/post_like.hpp"
#include "dao/user.hpp"

namespace vantro::bench {

namespace {

// The roles of a history in the order each first occurs, as the handler groups them.
std::vector<std::int32_t> roles_in_order(const std::vector<dao::ChatRecord>& records) {
  std::vector<std::int32_t> role_ids;
  for (const dao::ChatRecord& record : records) {
    // A linear search keeps the first-seen order that a sorted set would lose: CharacterIds 3, 1,
    // 3 give {3, 1}.
    if (std::find(role_ids.begin(), role_ids.end(), record.CharacterId) == role_ids.end()) {
      role_ids.push_back(record.CharacterId);
    }
  }
  return role_ids;
}

// Each commenter once, in the order of their first comment, as the handler asks for them.
std::vector<std::int32_t> commenters_in_order(const std::vector<dao::PostComment>& comments) {
  std::vector<std::int32_t> user_ids;
  for (const dao::PostComment& comment : comments) {
    if (std::find(user_ids.begin(), user_ids.end(), comment.UserId) == user_ids.end()) {
      user_ids.push_back(comment.UserId);
    }
  }
  return user_ids;
}

}  // namespace

bool login_statements(std::string_view open_id) {
  const auto login = dao::User_WX_QueryOrInsert(open_id, dao::User{});
  // `created` is read only after the test that the call gave a result.
  return login && !login->created;
}

bool all_roles_statements() {
  return dao::Character_QueryAllCharacter().has_value();
}

bool chat_history_statements(std::int32_t user_id, Time start_time, Time stop_time) {
  const auto records = dao::ChatRecord_Query_ByUserId(user_id, start_time, stop_time);
  // A failed query is false here; an empty history passes on and ends as true below, without a
  // query for roles.
  if (!records) return false;
  const std::vector<std::int32_t> role_ids = roles_in_order(*records);
  return role_ids.empty() || dao::Character_QueryList(role_ids).has_value();
}

bool chat_upload_statements(std::int32_t user_id, std::int32_t role_id, std::string_view message) {
  dao::ChatRecord record{
      .UserId = user_id, .CharacterId = role_id, .Direction = 1, .Message = std::string(message)};
  return dao::ChatRecord_Insert(record).has_value();
}

bool post_list_statements(std::int32_t user_id, Time start_time, Time stop_time,
                          std::int32_t role_id) {
  const auto posts = dao::Post_Page_Query(start_time, stop_time, role_id);
  if (!posts) return false;
  std::vector<std::uint64_t> post_ids;
  std::vector<std::int32_t> user_ids;
  // Unlike the commenters of a post, authors are not reduced to one entry each: posts by 5, 5 and
  // 9 ask for {5, 5, 9}. An empty page still goes on to the batch calls, with empty lists.
  for (const dao::Post& post : *posts) {
    post_ids.push_back(post.ID);
    user_ids.push_back(post.UserId);
  }
  return dao::PostLike_Count_Batch(post_ids).has_value() &&
         dao::PostLike_Exists_Batch(user_id, post_ids).has_value() &&
         dao::User_Query_List(user_ids).has_value();
}

bool like_statements(std::int32_t user_id, std::uint64_t post_id, bool like) {
  if (!like) return dao::PostLike_UnLike(user_id, post_id).has_value();
  dao::PostLike data;
  data.UserId = user_id;
  data.PostId = post_id;
  return dao::PostLike_Like(data).has_value();
}

bool comment_list_statements(std::uint64_t post_id) {
  const auto comments = dao::PostComment_QueryListByPostId(post_id);
  if (!comments) return false;
  return comments->empty() ||
         dao::User_Query_List_BaseInfo(commenters_in_order(*comments)).has_value();
}

bool file_download_statements(std::string_view uuid) {
  const auto file = dao::File_Query(uuid);
  return file && *file;
}

bool file_upload_statements(std::string uuid, std::int32_t user_id, std::string_view content) {
  dao::File file;
  file.UUID = std::move(uuid);
  file.UserId = user_id;
  file.FileName = "bench.png";
  file.FileSize = static_cast<std::uint32_t>(content.size());
  file.FileType = "image/png";
  // The copy is made on every call, so its cost is part of each upload's measured time.
  file.FileContent = std::string(content);
  return dao::File_Insert(file).has_value();
}

}  // namespace vantro::bench
