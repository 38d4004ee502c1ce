// Request bodies: what is held in memory, what spills to a temporary file, and what is too
// large to be read at all; a step's lower limit, and the little a GET without a token gets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "running_server.hpp"

namespace vantro::http {
namespace {

using testing::HttpClient;
using testing::HttpResponse;
using testing::MultipartBody;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kSmallLimit = 64 * 1024;

// Open descriptors of this process that point at spilled request bodies.
int open_spill_files() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target.string().find("vantro-body-") != std::string::npos) ++count;
  }
  return count;
}

// Describes what the handler saw of the body: "too_large=0 size=12 spilled=0 spill_files=0
// form=ok note=hi file=a.bin:41943040:BEGIN..END".
void describe_body(Context& c) {
  const RequestBody& body = c.body();
  std::string out = "too_large=" + std::to_string(body.too_large()) +
                    " size=" + std::to_string(body.size()) +
                    " spilled=" + std::to_string(body.spilled()) +
                    " spill_files=" + std::to_string(open_spill_files());
  const auto form = c.form();
  if (!form) {
    out += " form=" + form.error();
  } else {
    out += " form=ok";
    if (const std::string* note = (*form)->first_value("note")) out += " note=" + *note;
    if (const FormFile* file = (*form)->first_file("file")) {
      const std::string_view content = file->content;
      out += " file=" + file->filename + ":" + std::to_string(file->size) + ":" +
             std::string(content.substr(0, 5)) + ".." +
             std::string(content.substr(content.size() - 3));
    }
  }
  c.text(beast_http::status::ok, out);
}

class BodyLimitsTest : public ::testing::Test {
 protected:
  BodyLimitsTest() : engine_(Engine::with_default_steps(log_.sink())) {
    // As the token gate does for a caller with a token.
    engine_->use([](Context& c) {
      if (!c.header("X-Token").empty()) c.set(std::string(kCallerClaimsKey), true);
    });
    engine_->POST("/upload", describe_body, "upload");
    engine_->GET("/download", describe_body, "download");
    RouterGroup limited = engine_->group("/limited");
    limited.use([](Context& c) { c.limit_body_to(kSmallLimit); });
    limited.POST("/small", describe_body, "small");
    // The client may still be sending a refused body when the answer comes: the server
    // drains it for a while, longer here than in production for slow test machines.
    server_.emplace(*engine_, std::nullopt, Timeouts{.linger = std::chrono::seconds(10)});
  }

  HttpResponse post(HttpClient& http, std::string body, std::string content_type,
                    bool chunked = false) {
    return http.send({.method = "POST",
                      .target = "/upload",
                      .headers = {{"Content-Type", std::move(content_type)}},
                      .body = std::move(body),
                      .chunked = chunked});
  }

  CapturedLog log_;
  std::unique_ptr<Engine> engine_;
  std::optional<RunningServer> server_;
};

TEST_F(BodyLimitsTest, SmallBodiesStayInMemory) {
  HttpClient http(server_->port());
  EXPECT_EQ(post(http, "note=hi+there&x=1", "application/x-www-form-urlencoded").body,
            "too_large=0 size=17 spilled=0 spill_files=0 form=ok note=hi there");
  MultipartBody multipart;
  multipart.value("note", "hello")
      .file("file", "a.bin", "application/octet-stream", "BEGIN-small-END");
  const std::string content_type = multipart.content_type();
  const HttpResponse r = post(http, multipart.finish(), content_type, /*chunked=*/true);
  EXPECT_THAT(r.body, ::testing::StartsWith("too_large=0 size="));
  EXPECT_THAT(r.body, ::testing::EndsWith(
                          "spilled=0 spill_files=0 form=ok note=hello file=a.bin:15:BEGIN..END"));
  EXPECT_EQ(http.connections_opened(), 1);
}

TEST_F(BodyLimitsTest, OtherBodiesOver32MiBReadAsTooLargeAndCloseTheConnection) {
  for (const bool chunked : {false, true}) {
    HttpClient http(server_->port());
    const HttpResponse r =
        post(http, std::string(32 * kMiB + 1, 'a'), "application/x-www-form-urlencoded", chunked);
    EXPECT_EQ(r.status, 200u) << "chunked=" << chunked;
    EXPECT_EQ(r.body,
              "too_large=1 size=0 spilled=0 spill_files=0 form=http: request body too large")
        << "chunked=" << chunked;
    EXPECT_FALSE(r.keep_alive);
    EXPECT_TRUE(http.server_closed());
  }
  // The chain ran for both: each has its request-log line.
  EXPECT_EQ(log_.request_lines().size(), 2u);
  HttpClient fresh(server_->port());
  EXPECT_EQ(post(fresh, "a=b", "text/plain").status, 200u);
}

// The same answer as for a body over the transport's limit, from a step's lower one; a GET
// without a token gets at most what a drain reads, a GET with one its usual limit.
TEST_F(BodyLimitsTest, LowerLimitsReadAsTooLargeAndCloseTheConnection) {
  struct Case {
    std::string name;
    std::string method;
    std::string target;
    std::size_t limit;
  };
  const std::vector<Case> cases = {
      {"a step's limit", "POST", "/limited/small", kSmallLimit},
      {"a GET without a token", "GET", "/download", kMaxDrainedBody},
  };
  // A plain body carries no form: the handler sees it too large, and an empty form.
  const std::string too_large = "too_large=1 size=0 spilled=0 spill_files=0 form=ok";
  for (const Case& c : cases) {
    for (const bool chunked : {false, true}) {
      SCOPED_TRACE(c.name + (chunked ? ", chunked" : ", declared"));
      HttpClient http(server_->port());
      const auto send = [&](std::size_t size) {
        return http.send({.method = c.method,
                          .target = c.target,
                          .headers = {{"Content-Type", "text/plain"}},
                          .body = std::string(size, 'a'),
                          .chunked = chunked});
      };
      HttpResponse r = send(c.limit);
      EXPECT_EQ(r.body, "too_large=0 size=" + std::to_string(c.limit) +
                            " spilled=0 spill_files=0 form=ok");
      EXPECT_TRUE(r.keep_alive);
      r = send(c.limit + 1);
      EXPECT_EQ(r.status, 200u);
      EXPECT_EQ(r.body, too_large);
      EXPECT_FALSE(r.keep_alive);
      EXPECT_TRUE(http.server_closed());
    }
  }
  HttpClient http(server_->port());
  const HttpResponse r = http.send({.method = "GET",
                                    .target = "/download",
                                    .headers = {{"X-Token", "1"}, {"Content-Type", "text/plain"}},
                                    .body = std::string(kMaxDrainedBody + 1, 'a')});
  EXPECT_EQ(r.body, "too_large=0 size=262145 spilled=0 spill_files=0 form=ok");
}

TEST_F(BodyLimitsTest, LargeMultipartBodiesSpillToAFileThatGoesAwayWithTheRequest) {
  std::string content(40 * kMiB, 'x');
  content.replace(0, 5, "BEGIN");
  content.replace(content.size() - 3, 3, "END");
  MultipartBody multipart;
  multipart.value("note", "big").file("file", "dir/a.bin", "application/octet-stream", content);
  const std::string content_type = multipart.content_type();
  HttpClient http(server_->port());
  const HttpResponse r = post(http, multipart.finish(), content_type);
  EXPECT_THAT(r.body,
              ::testing::EndsWith(
                  "spilled=1 spill_files=1 form=ok note=big file=a.bin:41943040:BEGIN..END"));
  EXPECT_TRUE(r.keep_alive);
  EXPECT_EQ(open_spill_files(), 0);
}

TEST_F(BodyLimitsTest, MultipartBodiesOver64MiBAreNotRead) {
  MultipartBody multipart;
  multipart.file("file", "a.bin", "application/octet-stream", std::string(64 * kMiB, 'y'));
  const std::string content_type = multipart.content_type();
  HttpClient http(server_->port());
  const HttpResponse r = post(http, multipart.finish(), content_type);
  EXPECT_EQ(r.body, "too_large=1 size=0 spilled=0 spill_files=0 form=http: request body too large");
  EXPECT_TRUE(http.server_closed());
  EXPECT_EQ(open_spill_files(), 0);
}

}  // namespace
}  // namespace vantro::http
