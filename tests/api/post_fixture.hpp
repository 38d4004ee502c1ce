// What the end-to-end tests of the post board share: a caller with a user row of its own,
// rows written straight into the tables, the expected reply records and the statement lines
// of the log.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_fixture.hpp"
#include "support/table_hold.hpp"

namespace vantro::testing {

// "Key: 'R.F' Error:Field validation for 'F' failed on the 't' tag"
inline std::string rule(std::string_view record, std::string_view field, std::string_view tag) {
  return fmt::format("Key: '{0}.{1}' Error:Field validation for '{1}' failed on the '{2}' tag",
                     record, field, tag);
}

// The most bytes a role id list may take as compact JSON.
inline constexpr std::size_t kMaxRoleIdsBytes = 65535;

// A role id list "[1,1,...]" of exactly `bytes` bytes (at least 3) as compact JSON; `spaced`
// sends a blank after each comma, which the bound does not count.
inline std::string role_ids_of(std::size_t bytes, bool spaced = false) {
  std::string text = "[1";
  std::size_t compact = text.size();
  while (compact + 3 <= bytes) {
    text += spaced ? ", 1" : ",1";
    compact += 2;
  }
  if (compact + 1 < bytes) text += '1';  // one digit more makes an even length
  return text + "]";
}

// Role id lists at the bound and one byte past it, compact and with blanks.
struct RoleIdsCase {
  std::string what;
  std::string role_ids;
  bool stored;
};
inline std::vector<RoleIdsCase> role_ids_bound_cases() {
  return {
      {"at the bound", role_ids_of(kMaxRoleIdsBytes), true},
      {"at the bound, with blanks", role_ids_of(kMaxRoleIdsBytes, /*spaced=*/true), true},
      {"one byte over", role_ids_of(kMaxRoleIdsBytes + 1), false},
      {"one byte over, with blanks", role_ids_of(kMaxRoleIdsBytes + 1, /*spaced=*/true), false},
  };
}

// The statement lines of a piece of the log that contain `needle`.
inline std::vector<std::string> sql_lines(std::string_view log, std::string_view needle) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; (start = log.find("[SQL   ]", start)) != std::string_view::npos;) {
    const std::size_t end = log.find("\r\n", start);
    const std::string_view line = log.substr(start, end - start);
    if (line.find(needle) != std::string_view::npos) lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    start = end;
  }
  return lines;
}

// SQL that makes statements fail, and the SQL that undoes it (for ScopedSql).
struct Breakage {
  std::string apply;
  std::string undo;
};

// `table` is missing.
inline Breakage hidden(std::string_view table) {
  const std::string name(table);
  return {"RENAME TABLE `" + name + "` TO `" + name + "_hidden`",
          "RENAME TABLE `" + name + "_hidden` TO `" + name + "`"};
}

// Every `statement` ("INSERT", "DELETE") on `table` fails with kRefusal.
inline Breakage refused(std::string_view statement, std::string_view table) {
  const std::string trigger = "refuse_" + std::string(table) + "_" + std::string(statement);
  return {"CREATE TRIGGER `" + trigger + "` BEFORE " + std::string(statement) + " ON `" +
              std::string(table) +
              "` FOR EACH ROW SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by the test'",
          "DROP TRIGGER IF EXISTS `" + trigger + "`"};
}

// `post_likes` without its user_id column: counting the likes of posts works, anything that
// asks who liked fails.
inline Breakage likes_without_user_id() {
  return {
      "RENAME TABLE `post_likes` TO `post_likes_whole`; CREATE VIEW `post_likes` AS "
      "SELECT post_id, created_at FROM `post_likes_whole`",
      "DROP VIEW IF EXISTS `post_likes`; RENAME TABLE `post_likes_whole` TO `post_likes`"};
}

// A post as the list and the single read show it.
struct ExpectedPost {
  std::int64_t post_id = 0;
  std::int64_t user_id = 0;
  std::string user_avatar_id;
  std::string username;
  std::string created_at;
  std::string title;
  std::string content;
  std::int64_t like_count = 0;
  bool is_like = false;
  std::string role_ids = "null";  // JSON text

  boost::json::object json() const {
    return {{"post_id", post_id},
            {"user_id", user_id},
            {"user_avatar_id", user_avatar_id},
            {"username", username},
            {"created_at", created_at},
            {"title", title},
            {"content", content},
            {"like_count", like_count},
            {"is_like", is_like},
            {"role_ids", boost::json::parse(role_ids)}};
  }
};

class PostApiTest : public ApiTest {
 protected:
  // Empty tables and a caller of its own for each test, with a live user row, so that the
  // tests of a suite see nothing of each other when they share its server.
  void SetUp() override {
    ApiTest::SetUp();
    if (HasFatalFailure()) return;
    database().admin(
        "DELETE FROM posts; DELETE FROM post_likes; DELETE FROM post_comments; "
        "DELETE FROM drafts; DELETE FROM `user`");
    static std::atomic<std::int32_t> next_user{7000};
    user_id_ = next_user++;
    token_ = token_for(user_id_);
    insert_user(user_id_, fmt::format("caller{}", user_id_), "caller-avatar");
  }

  std::int32_t user_id() const { return user_id_; }
  const std::string& token() const { return token_; }

  HttpResponse get(const std::string& target) const {
    return client().get(target, authorization(token_));
  }
  HttpResponse post(const std::string& target, const std::string& body) const {
    return client().post(target, body, authorization(token_));
  }
  HttpResponse del(const std::string& target) const {
    return client().del(target, {}, authorization(token_));
  }

  static void insert_user(std::int32_t id, std::string_view name, std::string_view avatar,
                          bool deleted = false) {
    database().admin(fmt::format(
        "INSERT INTO `user` (id, username, avatar_id, open_id, deleted_at) VALUES ({}, '{}', "
        "'{}', 'open-{}', {})",
        id, name, avatar, id, deleted ? "'2024-01-01 00:00:00'" : "NULL"));
  }

  // Stores a post as given (`role_ids` as SQL: NULL or a quoted JSON text) and returns its id.
  static std::int64_t insert_post(std::int32_t author, std::string_view created_at,
                                  std::string_view title, std::string_view role_ids = "NULL",
                                  bool deleted = false) {
    return std::stoll(database().admin(fmt::format(
        "INSERT INTO posts (created_at, updated_at, deleted_at, user_id, title, content, "
        "role_ids) VALUES ('{0}', '{0}', {1}, {2}, '{3}', 'content of {3}', {4}); "
        "SELECT LAST_INSERT_ID()",
        created_at, deleted ? "'2024-01-01 00:00:00.000'" : "NULL", author, title, role_ids)));
  }

  static void insert_like(std::int32_t user, std::int64_t post) {
    database().admin(
        fmt::format("INSERT INTO post_likes (post_id, user_id, created_at) VALUES ({}, {}, NOW())",
                    post, user));
  }

  static std::string likes_of(std::int64_t post) {
    return database().admin(
        fmt::format("SELECT user_id FROM post_likes WHERE post_id = {} ORDER BY user_id", post));
  }

  // A post of `author` stored by insert_post, as replies show it to a caller who has not
  // liked it.
  static ExpectedPost expected(std::int64_t id, std::int32_t author, std::string_view username,
                               std::string_view avatar, std::string_view created_at,
                               std::string_view title) {
    return ExpectedPost{.post_id = id,
                        .user_id = author,
                        .user_avatar_id = std::string(avatar),
                        .username = std::string(username),
                        .created_at = std::string(created_at),
                        .title = std::string(title),
                        .content = "content of " + std::string(title)};
  }

  ExpectedPost expected_own(std::int64_t id, std::string_view created_at,
                            std::string_view title) const {
    return expected(id, user_id_, fmt::format("caller{}", user_id_), "caller-avatar", created_at,
                    title);
  }

 private:
  std::int32_t user_id_ = 0;
  std::string token_;
};

// The data of a post list as the reply carries it.
inline boost::json::value post_list(const std::vector<ExpectedPost>& posts) {
  boost::json::array list;
  for (const ExpectedPost& post : posts) list.push_back(post.json());
  return boost::json::object{{"post_list", std::move(list)}};
}

}  // namespace vantro::testing
