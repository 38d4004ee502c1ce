// Users of the mini-program (table `user`, shared with other components of the product).
// Every read and update is limited to live rows: a user whose deleted_at is set is invisible.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/time.hpp"
#include "dao/database.hpp"
#include "dao/db_error.hpp"

namespace vantro::dao {

struct User {
  std::int32_t ID = 0;
  Time CreatedAt = kZeroTime;
  Time UpdatedAt = kZeroTime;
  std::optional<Time> DeletedAt;  // absent while the user is live
  std::string Username;
  std::string OpenId;  // the user's OpenID on the messaging platform
  std::string AvatarId;
  std::string Tags;     // JSON text; empty when the column is NULL
  std::string Persona;  // JSON text; empty when the column is NULL
};

// The public face of a user as the post board shows it.
struct UserBaseInfo {
  std::int32_t ID = 0;
  std::string Username;
  std::string AvatarId;
};

// The live user with this OpenID (the lowest id when several hold it), or absent.
std::expected<std::optional<User>, DbError> User_WX_Query(std::string_view openId);

// Inserts `data` as a new user: zero CreatedAt and UpdatedAt are stamped with now_func(), and
// the stamps and the new ID are written back into `data`.
std::expected<void, DbError> User_WX_Insert(User& data);

// The user an OpenID logs in as, and whether this call created it.
struct WxLoginUser {
  User user;
  bool created = false;
};

// A failed find-or-create, and whether it failed looking up (or locking) or inserting.
struct WxLoginFailure {
  DbError error;
  bool while_inserting = false;
};

// Finds the live user with this OpenID or inserts `fresh` (with the OpenID set) when there is
// none. Overlapping calls for one OpenID, also from other processes on the same database,
// create one user: the look-up and the insert run under a named lock of the database server.
// Waiting longer than kOpenIdLockWaitSeconds for the lock is an error.
std::expected<WxLoginUser, WxLoginFailure> User_WX_QueryOrInsert(std::string_view openId,
                                                                 const User& fresh);
// The same on a given database (tests that play several processes).
std::expected<WxLoginUser, WxLoginFailure> User_WX_QueryOrInsert(Database& db,
                                                                 std::string_view openId,
                                                                 const User& fresh);

inline constexpr int kOpenIdLockWaitSeconds = 10;

// The live user with this id, or absent.
std::expected<std::optional<User>, DbError> User_Query(std::int32_t userId);

// Renames a live user and moves its updated_at to now; an id without a live user is a success
// that changes nothing.
std::expected<void, DbError> User_Change_Username(std::int32_t userId, std::string_view username);

// Sets a live user's avatar and moves its updated_at to now; no live user: no change, no error.
std::expected<void, DbError> User_Change_AvatarId(std::int32_t userId, std::string_view avatarId);

// The live users among `userIds`, by id; ids without a live user have no entry.
std::expected<std::map<std::int32_t, User>, DbError> User_Query_List(
    std::span<const std::int32_t> userIds);

// Id, name and avatar of the live users among `userIds`, by id.
std::expected<std::map<std::int32_t, UserBaseInfo>, DbError> User_Query_List_BaseInfo(
    std::span<const std::int32_t> userIds);

}  // namespace vantro::dao
