#include "server/server.hpp"

#include "config/config.hpp"
#include "dao/service.hpp"
#include "http/per_loop_limit.hpp"
#include "http/server.hpp"
#include "logger/log.hpp"
#include "middleware/auth.hpp"
#include "middleware/cors.hpp"
#include "middleware/tls.hpp"
#include "server/admin/admin_listener.hpp"
#include "server/bluetooth/bluetooth.hpp"
#include "server/chat_record/chat_record.hpp"
#include "server/content_check/check_workers.hpp"
#include "server/content_check/settings.hpp"
#include "server/file/file.hpp"
#include "server/post/comment.hpp"
#include "server/post/draft.hpp"
#include "server/post/post.hpp"
#include "server/role/role.hpp"
#include "server/user/user.hpp"
#include "server/wx/exchange_workers.hpp"
#include "server/wx/login.hpp"

namespace vantro::server {

namespace {

// Handlers in coroutines that may run at once on each I/O thread, for routes whose
// statements crowd the database when every connection's are there together. The figures
// are measured (bench/README.md): a cap too low leaves the loops idle while they wait.
inline constexpr std::size_t kLikesPerLoop = 1;
inline constexpr std::size_t kPostListsPerLoop = 1;
inline constexpr std::size_t kHistoriesPerLoop = 2;

// A gate without a key would accept tokens signed with an empty key.
std::expected<void, std::string> check_token_key() {
  if (config::JwtEnable && config::JwtKey.empty()) {
    return std::unexpected("the token gate is on but the token key is empty: set VANTRO_JWT_KEY");
  }
  return {};
}

}  // namespace

Server::Server(std::unique_ptr<http::Engine> engine, std::string address)
    : e(std::move(engine)), address(std::move(address)) {}

std::expected<http::Stopped, std::string> Server::Run() {
  std::optional<http::TlsFiles> tls;
  if (config::TlsEnable) tls = http::TlsFiles{config::TlsFilePem, config::TlsFileKey};
  http::ServerOptions options;
  options.handler_pools.push_back(&wx::exchange_workers());
  if (contentcheck::enabled()) options.handler_pools.push_back(&contentcheck::check_workers());
  auto api = std::make_unique<http::HttpServer>(*e, std::move(options));
  std::unique_ptr<admin::AdminListener> admin;
  if (!config::AdminListenAddress.empty()) {
    auto started = admin::AdminListener::start(config::AdminListenAddress, *api);
    if (!started) return std::unexpected(started.error());
    admin = std::move(*started);
    logger::info("admin listener on {}", config::AdminListenAddress);
  }
  auto outcome = http::serve(*api, address, tls);
  admin.reset();  // it watches the API server, so it goes first
  // The handlers of connections cut off may still be running on the API server's state: the
  // process ends without destroying it.
  if (outcome && outcome->abandoned > 0) (void)api.release();
  return outcome;
}

void Server::init_v1_handler() {
  if (config::TlsEnable) {
    logger::info("use TLS");
    e->use(middleware::TlsHandler());
  }
  http::RouterGroup api = e->group("/api");
  if (config::JwtEnable) {
    logger::info("use JWT");
    api.use(middleware::AuthMiddleware());
  } else {
    logger::warning("JWT is off: every caller is unidentified or the default user");
  }
  if (config::CorsEnable) {
    logger::info("use CORS");
    api.use(middleware::CorsMiddleware());
  }
  if (contentcheck::enabled()) {
    logger::info("use content check, failing {}",
                 config::ContentCheckFailClosed ? "closed" : "open");
  }
  // The routes that publish text; with the content check on, they run where waiting on the
  // platform holds none of the other routes' threads (check_workers.hpp).
  const auto publishing = [](const http::RouterGroup& group) {
    http::RouterGroup checked = group.group("");
    if (contentcheck::enabled()) checked.use(contentcheck::RunOnCheckWorkers());
    return checked;
  };

  // Routes whose handlers mostly wait on their statements: they run in coroutines on the
  // I/O threads, their statements waiting without holding a thread (a long stretch of
  // encoding goes on on a worker). `per_loop` caps how many of a group's handlers run at
  // once on each I/O thread (0: no cap).
  const auto in_coroutine = [](const http::RouterGroup& group, std::size_t per_loop = 0) {
    http::RouterGroup suspending = group.group("");
    std::shared_ptr<http::PerLoopLimit> limit;
    if (per_loop > 0) limit = std::make_shared<http::PerLoopLimit>(per_loop);
    suspending.use([limit](http::Context& c) {
      c.run_handler_in_coroutine(limit.get());
      c.next();
    });
    return suspending;
  };

  http::RouterGroup users = api.group("/users");
  publishing(users).PUT("/username", user::ChangeUsername, "user.ChangeUsername");
  users.PUT("/avatar_id", user::ChangeAvatarId, "user.ChangeAvatarId");
  http::RouterGroup wx_routes = users.group("/wx");
  wx_routes.use(wx::RunOnExchangeWorkers());
  wx_routes.POST("/login", wx::WxLogin, "wx.WxLogin");

  http::RouterGroup chat_records = api.group("/chat_records");
  http::RouterGroup histories = in_coroutine(chat_records, kHistoriesPerLoop);
  histories.GET("/", chatrecord::History, "chatrecord.History");
  histories.GET("/all", chatrecord::HistoryAll, "chatrecord.HistoryAll");
  in_coroutine(chat_records).POST("/", chatrecord::Upload, "chatrecord.Upload");
  chat_records.GET("/exists", chatrecord::Exists, "chatrecord.Exists");

  http::RouterGroup posts = api.group("/post");
  in_coroutine(posts, kPostListsPerLoop).GET("/", post::List, "post.List");
  posts.GET("/:post_id", post::Query, "post.Query");
  publishing(posts).POST("/", post::Upload, "post.Upload");
  // A like takes a named lock and writes the likes' table: with every connection's like in
  // the database at once, it spends about twice the CPU on each. One at a time per I/O
  // thread keeps them near the count of the workers they would run on.
  http::RouterGroup likes = in_coroutine(posts, kLikesPerLoop);
  likes.POST("/:post_id/like", post::Like, "post.Like");
  likes.DELETE("/:post_id/like", post::UnLike, "post.UnLike");
  in_coroutine(posts).GET("/:post_id/comments/", post::QueryComment, "post.QueryComment");
  publishing(posts).POST("/:post_id/comments/", post::UploadComment, "post.UploadComment");
  posts.DELETE("/:post_id/comments/:comment_id", post::DeleteComment, "post.DeleteComment");

  http::RouterGroup drafts = api.group("/drafts");
  drafts.GET("/", post::QueryDraft, "post.QueryDraft");
  drafts.POST("/", post::SaveDraft, "post.SaveDraft");
  drafts.DELETE("/", post::DeleteDraft, "post.DeleteDraft");

  http::RouterGroup files = api.group("/files");
  files.POST("/", file::Upload, "file.Upload");
  files.DELETE("/:file_id", file::Delete, "file.Delete");
  // Anyone who knows a file id may fetch the file: no token gate, no CORS step.
  e->GET("/api/files/:file_id", file::Download, "file.Download");

  http::RouterGroup bluetooths = api.group("/bluetooths");
  bluetooths.GET("/", bluetooth::QueryAll, "bluetooth.QueryAll");
  bluetooths.POST("/", bluetooth::Create, "bluetooth.Create");
  bluetooths.DELETE("/", bluetooth::Delete, "bluetooth.Delete");

  http::RouterGroup roles = api.group("/roles");
  in_coroutine(roles).GET("/all", role::QueryAllRole, "role.QueryAllRole");
  publishing(roles).POST("/", role::Create, "role.Create");
  roles.GET("/", role::QueryList, "role.QueryList");
}

std::expected<std::unique_ptr<Server>, std::string> NewServer(const std::string& address,
                                                              const std::string& dsn) {
  if (auto key = check_token_key(); !key) return std::unexpected(key.error());
  if (auto check = contentcheck::check_settings(); !check) return std::unexpected(check.error());
  if (auto opened = dao::InitDefaultService(dsn); !opened) return std::unexpected(opened.error());
  auto server = std::make_unique<Server>(http::Engine::with_default_steps(), address);
  server->init_v1_handler();
  return server;
}

}  // namespace vantro::server
