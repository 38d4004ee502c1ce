#include "dao/user.hpp"

#include <fmt/format.h>

#include <source_location>
#include <utility>

#include "dao/columns.hpp"
#include "dao/in_list.hpp"
#include "dao/records.hpp"
#include "dao/service.hpp"

namespace vantro::dao {

namespace {

constexpr std::string_view kSelectLiveUserByOpenId =
    "SELECT `id`, `created_at`, `updated_at`, `deleted_at`, `username`, `open_id`, `avatar_id`, "
    "`tags`, `persona` FROM `user` WHERE open_id = ? AND `user`.`deleted_at` IS NULL "
    "ORDER BY `user`.`id` LIMIT 1";

constexpr std::string_view kSelectLiveUserById =
    "SELECT `id`, `created_at`, `updated_at`, `deleted_at`, `username`, `open_id`, `avatar_id`, "
    "`tags`, `persona` FROM `user` WHERE id = ? AND `user`.`deleted_at` IS NULL "
    "ORDER BY `user`.`id` LIMIT 1";

// {} takes the placeholder list of the ids (in_list_placeholders), never a value.
constexpr std::string_view kSelectLiveUsersByIds =
    "SELECT `id`, `created_at`, `updated_at`, `deleted_at`, `username`, `open_id`, `avatar_id`, "
    "`tags`, `persona` FROM `user` WHERE id IN ({}) AND `user`.`deleted_at` IS NULL";

constexpr std::string_view kSelectLiveUserBaseInfosByIds =
    "SELECT id, username, avatar_id FROM `user` WHERE id IN ({}) AND `user`.`deleted_at` IS NULL";

constexpr std::string_view kInsertUser =
    "INSERT INTO `user` (`created_at`, `updated_at`, `deleted_at`, `username`, `open_id`, "
    "`avatar_id`, `tags`, `persona`) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";

constexpr std::string_view kUpdateUsername =
    "UPDATE `user` SET `username` = ?, `updated_at` = ? "
    "WHERE `id` = ? AND `user`.`deleted_at` IS NULL";

constexpr std::string_view kUpdateAvatarId =
    "UPDATE `user` SET `avatar_id` = ?, `updated_at` = ? "
    "WHERE `id` = ? AND `user`.`deleted_at` IS NULL";

// Lock names are limited to 64 characters and an OpenID may hold 255, so the name carries
// 44 hexadecimal digits of the OpenID's SHA-256 after a 20-character prefix. The server
// builds the name, so every process derives the same one from the bound OpenID.
constexpr std::string_view kLockOpenId =
    "SELECT GET_LOCK(CONCAT('vantro.user.open_id:', LEFT(SHA2(?, 256), 44)), ?)";

constexpr std::string_view kUnlockOpenId =
    "SELECT RELEASE_LOCK(CONCAT('vantro.user.open_id:', LEFT(SHA2(?, 256), 44)))";

// The server's number for a lock wait that ran out of time.
constexpr unsigned kErLockWaitTimeout = 1205;

// Columns in the order of the user SELECTs above.
User user_from_row(Row& row) {
  return User{.ID = row.int32(0),
              .CreatedAt = row.time(1),
              .UpdatedAt = row.time(2),
              .DeletedAt = row.optional_time(3),
              .Username = row.take_text(4),
              .OpenId = row.take_text(5),
              .AvatarId = row.take_text(6),
              .Tags = row.take_text(7),
              .Persona = row.take_text(8)};
}

UserBaseInfo base_info_from_row(Row& row) {
  return UserBaseInfo{
      .ID = row.int32(0), .Username = row.take_text(1), .AvatarId = row.take_text(2)};
}

// Runs the insert on `on` (the pool, or a held connection that holds a lock) and writes the
// time stamps and the new id back into `data`. A given UpdatedAt is kept, as a given CreatedAt.
template <class Executor>
std::expected<void, DbError> insert_user(Executor& on, User& data) {
  const Time now = now_func();
  stamp_created(data.CreatedAt, now);
  stamp_updated_if_zero(data.UpdatedAt, now);
  auto inserted =
      on.exec(kInsertUser, {time(data.CreatedAt), time(data.UpdatedAt), nullable(data.DeletedAt),
                            text(data.Username), text(data.OpenId), text(data.AvatarId),
                            json_param(data.Tags), json_param(data.Persona)});
  return map_value(std::move(inserted), [&](const ExecResult& done) {
    data.ID = static_cast<std::int32_t>(done.insert_id);
  });
}

std::expected<void, DbError> update_live_user(std::string_view sql, std::int32_t userId,
                                              std::string_view value, std::source_location where) {
  const Param params[] = {text(value), time(now_func()), integer(userId)};
  return map_value(db().exec(sql, params, where), ignore_value);
}

DbError lock_wait_timeout() {
  return DbError{kErLockWaitTimeout, "HY000",
                 fmt::format("Lock wait timeout exceeded: the named lock of the OpenID was not "
                             "granted within {} s",
                             kOpenIdLockWaitSeconds)};
}

// The server's answer to the OpenID's GET_LOCK: 1 granted, 0 timed out, NULL failed (and then
// the lock state of the held connection is unknown, so it is dropped when it comes back).
std::expected<void, DbError> open_id_lock_granted(HeldConnection& held, const QueryResult& answer) {
  if (answer.rows.empty() || answer.rows.front().is_null(0)) {
    held.discard();
    return std::unexpected(DbError{0, "HY000", "GET_LOCK on the OpenID's named lock failed"});
  }
  if (answer.rows.front().int64(0) != 1) return std::unexpected(lock_wait_timeout());
  return {};
}

// Takes the OpenID's named lock on the held connection. A connection whose lock state is
// unknown (the statement failed, or the server answered NULL) is dropped when it comes back,
// which also frees any lock it might hold.
std::expected<void, DbError> lock_open_id(HeldConnection& held, std::string_view openId) {
  auto granted = held.query(kLockOpenId, {text(openId), integer(kOpenIdLockWaitSeconds)});
  if (!granted) held.discard();
  return and_then(std::move(granted),
                  [&](const QueryResult& answer) { return open_id_lock_granted(held, answer); });
}

// Releases the OpenID's named lock; when that cannot be confirmed the connection is dropped,
// since closing it is the server's way of freeing every lock it holds.
void unlock_open_id(HeldConnection& held, std::string_view openId) {
  auto released = held.query(kUnlockOpenId, {text(openId)});
  if (!released || released->rows.empty() || released->rows.front().int64(0) != 1) {
    held.discard();
  }
}

WxLoginFailure failure_looking_up(DbError&& error) {
  return WxLoginFailure{std::move(error), false};
}

WxLoginFailure failure_inserting(DbError&& error) {
  return WxLoginFailure{std::move(error), true};
}

// The look-up and the insert, run while the OpenID's lock is held.
std::expected<WxLoginUser, WxLoginFailure> query_or_insert_locked(HeldConnection& held,
                                                                  std::string_view openId,
                                                                  const User& fresh) {
  auto found = held.query(kSelectLiveUserByOpenId, {text(openId)});
  if (!found) return std::unexpected(failure_looking_up(std::move(found.error())));
  if (!found->rows.empty()) return WxLoginUser{user_from_row(found->rows.front()), false};
  WxLoginUser created{fresh, true};
  created.user.OpenId = openId;
  auto inserted = map_error(insert_user(held, created.user), failure_inserting);
  return map_value(std::move(inserted), [&] { return std::move(created); });
}

}  // namespace

std::expected<std::optional<User>, DbError> User_WX_Query(std::string_view openId) {
  return first_record(db().first(kSelectLiveUserByOpenId, {text(openId)}), user_from_row);
}

std::expected<void, DbError> User_WX_Insert(User& data) {
  return insert_user(db(), data);
}

std::expected<WxLoginUser, WxLoginFailure> User_WX_QueryOrInsert(std::string_view openId,
                                                                 const User& fresh) {
  return User_WX_QueryOrInsert(db(), openId, fresh);
}

std::expected<WxLoginUser, WxLoginFailure> User_WX_QueryOrInsert(Database& database,
                                                                 std::string_view openId,
                                                                 const User& fresh) {
  using Result = std::expected<WxLoginUser, WxLoginFailure>;
  return database.with_held_connection([&](HeldConnection& held) -> Result {
    return and_then(map_error(lock_open_id(held, openId), failure_looking_up), [&] {
      auto result = query_or_insert_locked(held, openId, fresh);
      unlock_open_id(held, openId);
      return result;
    });
  });
}

std::expected<std::optional<User>, DbError> User_Query(std::int32_t userId) {
  return first_record(db().first(kSelectLiveUserById, {integer(userId)}), user_from_row);
}

std::expected<void, DbError> User_Change_Username(std::int32_t userId, std::string_view username) {
  return update_live_user(kUpdateUsername, userId, username, std::source_location::current());
}

std::expected<void, DbError> User_Change_AvatarId(std::int32_t userId, std::string_view avatarId) {
  return update_live_user(kUpdateAvatarId, userId, avatarId, std::source_location::current());
}

std::expected<std::map<std::int32_t, User>, DbError> User_Query_List(
    std::span<const std::int32_t> userIds) {
  return records_by_id(query_by_ids(db(), kSelectLiveUsersByIds, {}, userIds), user_from_row);
}

std::expected<std::map<std::int32_t, UserBaseInfo>, DbError> User_Query_List_BaseInfo(
    std::span<const std::int32_t> userIds) {
  return records_by_id(query_by_ids(db(), kSelectLiveUserBaseInfosByIds, {}, userIds),
                       base_info_from_row);
}

}  // namespace vantro::dao
