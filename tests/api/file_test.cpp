// Files: upload, token-free download and delete through the real server and a real database,
// with the file cache off and on.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/api_fixture.hpp"

namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace std::string_literals;
namespace t = vantro::testing;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::string_view kTooLarge = "上传文件超过限制，目前最多支持16M文件上传";
// The s suffix builds the string from the literal's full length. Without it, conversion would stop
// at the first zero byte and keep 8 of the 20 bytes.
const std::string kPng = "\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x01"s;
// It has the 32 characters a download asks for, but its 13th character is c, where the ids given
// to uploads have a 4. So it passes the length check and cannot collide with an uploaded file.
const std::string kUnknownId = "0123456789abcdef0123456789abcdef";

// The SQL lines in a piece of the log.
std::vector<std::string> sql_lines(const std::string& log) {
  std::vector<std::string> lines;
  // The search resumes at the end of the line just taken, and the CR LF is left out of the result.
  // If the last line has no CR LF yet, end is npos: substr takes the rest of the log, and the next
  // find from npos ends the loop.
  for (std::size_t start = 0; (start = log.find("[SQL   ]", start)) != std::string::npos;) {
    const std::size_t end = log.find("\r\n", start);
    lines.push_back(log.substr(start, end - start));
    start = end;
  }
  return lines;
}

// Open descriptors of the server that point at spilled request bodies.
int open_spill_files(pid_t server) {
  // Counts by the link target in /proc rather than by listing a directory, so a body file that was
  // unlinked while still open is found too.
  int count = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(server) + "/fd")) {
    // A descriptor may close between the listing and this read. The error code overload turns that
    // into a skipped entry instead of an exception that would fail the test.
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target.string().find("vantro-body-") != std::string::npos) ++count;
  }
  return count;
}

// What every suite here needs: a caller of its own per test, and the three requests.
class FileApiTest : public t::ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so it has to be asked
    // for here before going on.
    if (HasFatalFailure()) return;
    // The counter is one static for all fixtures derived from this class, so the first test gets
    // 7000, the next 7001, and no two tests in a process share an uploader.
    static std::atomic<std::int32_t> next_user{7000};
    user_id_ = next_user++;
    token_ = t::token_for(user_id_);
  }

  // Takes the body as raw bytes and the content type apart from it, so a test can send a malformed
  // or mismatched pair that the multipart helper would not build.
  t::HttpResponse upload_body(const std::string& body, const std::string& content_type) {
    return client().post("/api/files/", body,
                         {{"Authorization", token_}, {"Content-Type", content_type}});
  }
  t::HttpResponse upload(std::string_view filename, std::string_view content,
                         std::string_view part_type = "application/octet-stream") {
    t::MultipartBody multipart;
    multipart.file("file", filename, part_type, content);
    const std::string content_type = multipart.content_type();
    return upload_body(multipart.finish(), content_type);
  }
  // Uploads and returns the new file id; fails the test unless it works.
  std::string uploaded(std::string_view filename, std::string_view content) {
    const boost::json::value data = t::success_data(upload(filename, content));
    // Data that is not an object gives an empty id instead of ending the test, so a caller goes on
    // with an id that names no file.
    if (!data.is_object()) return {};
    // The answer must hold the id and nothing else, so a field added to the upload answer fails
    // here.
    EXPECT_EQ(data.as_object().size(), 1u);
    return t::text_of(data, "file_id");
  }
  // Sends no Authorization header, so each test that downloads through this also shows that no
  // token is needed.
  static t::HttpResponse download(const std::string& id) {
    return client().get("/api/files/" + id);
  }
  // Takes the token as a parameter so that a test can try the delete as another user; the overload
  // below uses the test's own caller.
  t::HttpResponse remove(const std::string& id, const std::string& token) {
    return client().del("/api/files/" + id, "", t::authorization(token));
  }
  t::HttpResponse remove(const std::string& id) { return remove(id, token_); }

  std::int32_t user_id() const { return user_id_; }
  const std::string& token() const { return token_; }

 private:
  std::int32_t user_id_ = 0;
  std::string token_;
};

// A download's JSON-text failure.
void expect_download_failure(const t::HttpResponse& r, unsigned status, const std::string& text) {
  // Unlike the other requests, whose failures are checked with t::expect_failure, a failed
  // download answers with a bare JSON string: 文件不存在 comes back as that text in double quotes. The
  // Content-Disposition header must be absent, or a browser would save the error text as a file.
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.body, boost::json::serialize(boost::json::value(text)));
  EXPECT_FALSE(r.has_header("Content-Disposition"));
}

// The headers of a download's answer that the download sets itself, in their order.
std::vector<std::pair<std::string, std::string>> download_headers(const t::HttpResponse& r) {
  static const std::vector<std::string> kOwn = {"Content-Disposition", "Content-Type",
                                                "Accept-Length", "X-Content-Type-Options",
                                                "Content-Security-Policy"};
  // Copies matches in the order they were received and keeps repeats, so comparing the result with
  // ElementsAre catches a wrong order and a header sent twice. The name comparison is
  // case-sensitive.
  std::vector<std::pair<std::string, std::string>> own;
  for (const auto& [name, value] : r.headers) {
    if (std::ranges::find(kOwn, name) != kOwn.end()) own.emplace_back(name, value);
  }
  return own;
}

// Starts no world with settings of its own, unlike the two fixtures further down. Its last test
// relies on the file cache being off in that default setup.
class FileTest : public FileApiTest {};

TEST_F(FileTest, AnUploadedFileComesBackWithoutATokenWithItsNameTypeAndSize) {
  // The name is sent with directories in it. Both the download header and the stored row below
  // must hold a.png alone.
  const std::string id = uploaded("dir/sub/a.png", kPng);
  // The groups add up to 12 + 1 + 3 + 1 + 15 = 32 characters: a version 4 UUID in lower-case hex
  // without its dashes, with the version digit 4 in 13th place and the variant digit in 17th.
  EXPECT_THAT(id, ::testing::MatchesRegex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"));
  const t::HttpResponse r = download(id);
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, kPng);
  // The three headers in this order, then the two that keep a browser from reading the
  // content as anything but a download.
  EXPECT_THAT(download_headers(r),
              ElementsAre(std::pair{"Content-Disposition"s, "attachment;filename=a.png"s},
                          std::pair{"Content-Type"s, "image/png"s},
                          std::pair{"Accept-Length"s, std::to_string(kPng.size())},
                          std::pair{"X-Content-Type-Options"s, "nosniff"s},
                          std::pair{"Content-Security-Policy"s, "default-src 'none'; sandbox"s}));
  // Reads the row itself, since the download cannot show the owner or the timestamps. For user
  // 7000 the expected line is 7000, a.png, 20, image/png, 1, 1, split by tabs; the two ones are
  // the SQL conditions being true.
  EXPECT_EQ(database().admin(fmt::format("SELECT user_id, file_name, file_size, file_type, "
                                         "deleted_at IS NULL, created_at = updated_at FROM files "
                                         "WHERE uuid = '{}'",
                                         id)),
            fmt::format("{}\ta.png\t{}\timage/png\t1\t1\n", user_id(), kPng.size()));
}

TEST_F(FileTest, TheMediaTypeComesFromTheContentAloneAndTheNoticeGoesToStandardError) {
  struct Case {
    std::string name;
    std::string content;
    std::string part_type;  // what the client claims; never used
    std::string type;
  };
  // In all nine cases the claimed part type differs from the expected one, so a server that stored
  // the client's claim would fail each of them. Empty content counts as plain text, and bytes that
  // match no known form as application/octet-stream.
  const std::vector<Case> cases = {
      {"a.png", kPng, "application/octet-stream", "image/png"},
      {"empty.txt", "", "image/png", "text/plain; charset=utf-8"},
      {"note.txt", "你好, world\n", "application/octet-stream", "text/plain; charset=utf-8"},
      {"photo.jpg", "\xff\xd8\xff\xe0\x00\x10JFIF\x00"s, "text/plain", "image/jpeg"},
      {"anim.gif", "GIF89a\x01\x00\x01\x00"s, "image/png", "image/gif"},
      {"doc.pdf", "%PDF-1.7\n%\xe2\xe3\n"s, "text/plain", "application/pdf"},
      {"pack.zip", "PK\x03\x04\x14\x00\x00\x00"s, "image/png", "application/zip"},
      {"page.html", "  <html><body>x</body></html>", "image/png", "text/html; charset=utf-8"},
      {"blob.bin", "\x01\x02\x03\x04\x05"s, "image/png", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = uploaded(c.name, c.content);
    const t::HttpResponse r = download(id);
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.header("Content-Type"), c.type);
    EXPECT_EQ(r.body, c.content);
    // "2024/05/01 13:07:09 文件上传请求，文件名:a.png, 文件大小:8, 文件类型:image/png\n"
    const std::string notice = fmt::format("文件上传请求，文件名:{}, 文件大小:{}, 文件类型:{}\n",
                                           c.name, c.content.size(), c.type);
    const std::string err = world().server.standard_error();
    const std::size_t at = err.find(notice);
    ASSERT_NE(at, std::string::npos) << err;
    // The timestamp with its trailing space is 10 + 1 + 8 + 1 = 20 characters. This check must
    // come before the subtraction below, which would wrap around if the notice stood nearer the
    // start of the output.
    ASSERT_GE(at, 20u);
    EXPECT_TRUE(
        std::regex_match(err.substr(at - 20, 20), std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )")))
        << err.substr(at - 20, 20);
    // The final newline is cut off before the search because lines in the server log end in CR LF.
    // With it, the text would not be found even if the notice had been logged there, and the check
    // would pass for the wrong reason.
    EXPECT_THAT(world().server.log(), Not(HasSubstr(notice.substr(0, notice.size() - 1))));
  }
}

TEST_F(FileTest, SixteenMiBLessOneByteIsStoredAndSixteenMiBIsTooLarge) {
  // 16 × 1048576 − 1 = 16777215 bytes, the largest size accepted; the refused upload below is a
  // single byte longer.
  const std::string largest(16 * kMiB - 1, 'a');
  const std::string id = uploaded("largest.txt", largest);
  const t::HttpResponse r = download(id);
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.header("Accept-Length"), "16777215");
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 16 MiB.
  EXPECT_TRUE(r.body == largest);

  // The count is taken after the accepted upload and compared after the refused one, so it shows
  // that the refusal stored no row.
  const std::string before = database().admin("SELECT COUNT(*) FROM files");
  t::expect_failure(upload("too.txt", std::string(16 * kMiB, 'b')), 413, std::string(kTooLarge));
  EXPECT_EQ(database().admin("SELECT COUNT(*) FROM files"), before);
}

TEST_F(FileTest, APartThatWentToTheTemporaryFileIsStoredFromThere) {
  // 30 MiB before the file part push the body past what is held in memory.
  const std::string content = "GIF87a" + std::string(3 * kMiB, 'g') + "END";
  t::MultipartBody multipart;
  // This part has another name and is skipped by the server. Its job is to come first and fill the
  // memory allowance, so that the part named file lies in the temporary file.
  multipart.file("other", "other.bin", "application/octet-stream", std::string(30 * kMiB, 'o'));
  multipart.file("file", "spilled.gif", "application/octet-stream", content);
  const std::string content_type = multipart.content_type();
  const boost::json::value data = t::success_data(upload_body(multipart.finish(), content_type));
  ASSERT_TRUE(data.is_object());
  const t::HttpResponse r = download(t::text_of(data, "file_id"));
  EXPECT_EQ(r.header("Content-Type"), "image/gif");
  EXPECT_TRUE(r.body == content);
  // The answer has arrived by now, so a descriptor still open on a spilled body would be a leak
  // that grows with each large upload.
  EXPECT_EQ(open_spill_files(world().server.pid()), 0);
}

TEST_F(FileTest, ABodyPastTheEngineLimitIsTooLargeAndLeavesNothingBehind) {
  const std::string before = database().admin("SELECT COUNT(*) FROM files");
  t::MultipartBody multipart;
  // The 33 MiB body of the test above is accepted, so this one is refused for the size of the
  // whole body, before the check on the file's own size matters. The message to the client is the
  // same for both.
  multipart.file("file", "huge.bin", "application/octet-stream", std::string(70 * kMiB, 'h'));
  const std::string content_type = multipart.content_type();
  // The client is kept in a variable because the question whether the server closed the connection
  // has to go to the one that sent the request.
  t::HttpClient http = client();
  const t::HttpResponse r = http.post("/api/files/", multipart.finish(),
                                      {{"Authorization", token()}, {"Content-Type", content_type}});
  t::expect_failure(r, 413, std::string(kTooLarge));
  EXPECT_TRUE(http.server_closed());
  EXPECT_EQ(open_spill_files(world().server.pid()), 0);
  EXPECT_EQ(database().admin("SELECT COUNT(*) FROM files"), before);
}

TEST_F(FileTest, AnUploadWithoutAFilePartIsRefused) {
  // The two multipart bodies are well formed and each miss one condition: the first holds a file
  // under another name, the second has the right name but is a plain value without a file name.
  t::MultipartBody wrong_name;
  wrong_name.file("picture", "a.png", "image/png", kPng);
  t::MultipartBody value_only;
  value_only.value("file", "not a file");
  struct Case {
    std::string what;
    std::string body;
    std::string content_type;
  };
  const std::vector<Case> cases = {
      {"json body", R"({"file":"a.png"})", "application/json"},
      {"urlencoded", "file=a.png", "application/x-www-form-urlencoded"},
      {"another part name", wrong_name.finish(), wrong_name.content_type()},
      {"a value named file", value_only.finish(), value_only.content_type()},
      {"no boundary", "--x\r\n", "multipart/form-data"},
      {"cut off", "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a\"\r\n\r\nab",
       "multipart/form-data; boundary=b"},
  };
  const std::string before = database().admin("SELECT COUNT(*) FROM files");
  // Wrong content types, missing parts and broken multipart syntax all have to give the same
  // status and text, so the client is not told which of them it was.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t::expect_failure(upload_body(c.body, c.content_type), 400, "无法获取文件信息");
  }
  EXPECT_EQ(database().admin("SELECT COUNT(*) FROM files"), before);
}

TEST_F(FileTest, TwoUploadsOfTheSameBytesGetTwoIds) {
  const std::string first = uploaded("same.png", kPng);
  const std::string second = uploaded("same.png", kPng);
  // Equal content and an equal name must not be merged into one file: each upload has its own row,
  // so deleting one leaves the other in place.
  EXPECT_NE(first, second);
  EXPECT_EQ(download(first).body, kPng);
  EXPECT_EQ(download(second).body, kPng);
}

TEST_F(FileTest, TheDispositionNameLeavesOutControlCharactersAndKeepsUtf8) {
  const std::string id = uploaded("图片 1.png", kPng);
  EXPECT_EQ(download(id).header("Content-Disposition"), "attachment;filename=图片 1.png");
  // A name stored by other means may hold any byte.
  database().admin(fmt::format(
      "UPDATE files SET file_name = CONCAT('a', CHAR(13), CHAR(10), 'Set-Cookie: x=1', CHAR(9), "
      "CHAR(127), CHAR(1), '.png') WHERE uuid = '{}'",
      id));
  // The stored name is now a, CR, LF, Set-Cookie: x=1, TAB, DEL, byte 1 and .png. Dropping the
  // five control characters leaves aSet-Cookie: x=1.png on a single header line.
  const t::HttpResponse r = download(id);
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.header("Content-Disposition"), "attachment;filename=aSet-Cookie: x=1.png");
  // If CR LF reached the answer, the rest of the name would start a header line of its own and
  // show up here as a cookie.
  EXPECT_FALSE(r.has_header("Set-Cookie"));
  EXPECT_EQ(r.body, kPng);
}

TEST_F(FileTest, ADownloadNeedsAnIdOfExactly32CharactersThatNamesALiveFile) {
  const std::size_t mark = world().log_mark();
  // 31 characters here and 33 below, one on either side of the required length.
  const t::HttpResponse short_id = download(kUnknownId.substr(1));
  expect_download_failure(
      short_id, 400,
      "invalid download uri,err:Key: 'DownloadURI.FileId' Error:Field validation for 'FileId' "
      "failed on the 'len' tag");
  expect_download_failure(download(kUnknownId + "0"), 400,
                          "invalid download uri,err:Key: 'DownloadURI.FileId' Error:Field "
                          "validation for 'FileId' failed on the 'len' tag");
  expect_download_failure(download(kUnknownId), 404, "文件不存在");
  // The mark was set before all three requests, yet one error is expected: an id of the wrong
  // length is refused without an error in the log, while a lookup that finds nothing is logged.
  EXPECT_THAT(t::server_messages(world().log_since(mark), "error"),
              ElementsAre("文件下载失败，文件file_id:" + kUnknownId + "不存在"));
}

TEST_F(FileTest, OnlyTheUploadersDeleteRemovesTheFile) {
  const std::string id = uploaded("mine.png", kPng);
  const std::string stranger = t::token_for(user_id() + 100000);
  // A delete that matches no file of the caller answers success with null data, the same as a real
  // one. The download that follows is what shows that the file is still there.
  EXPECT_TRUE(t::success_data(remove(id, stranger)).is_null());
  EXPECT_EQ(download(id).body, kPng);
  EXPECT_TRUE(t::success_data(remove(kUnknownId)).is_null());

  const std::size_t mark = world().log_mark();
  EXPECT_TRUE(t::success_data(remove(id)).is_null());
  expect_download_failure(download(id), 404, "文件不存在");
  // Deleting again is no error and keeps the first deletion.
  const std::string deleted_at =
      database().admin(fmt::format("SELECT deleted_at FROM files WHERE uuid = '{}'", id));
  // The repeated delete must match no live row. If it did, deleted_at would be written again and
  // the time of the first deletion lost.
  EXPECT_TRUE(t::success_data(remove(id)).is_null());
  EXPECT_EQ(database().admin(fmt::format("SELECT deleted_at FROM files WHERE uuid = '{}'", id)),
            deleted_at);
  // The single entry comes from the download above; neither the first nor the repeated delete may
  // log an error.
  EXPECT_THAT(t::server_messages(world().log_since(mark), "error"),
              ElementsAre("文件下载失败，文件file_id:" + id + "不存在"));
}

TEST_F(FileTest, DeleteNeedsATokenAndAnIdOf32Characters) {
  // The id has a valid length, so the 401 can come from the missing token alone.
  EXPECT_EQ(client().del("/api/files/" + kUnknownId).status, 401u);
  t::expect_failure(remove("short"), 400,
                    "invalid uri path,err:Key: 'DeleteURI.FileId' Error:Field validation for "
                    "'FileId' failed on the 'len' tag");
}

TEST_F(FileTest, DatabaseFailuresAnswer500AndAreLogged) {
  const std::string id = uploaded("kept.png", kPng);
  const std::size_t mark = world().log_mark();
  {
    // The returned object has to be held in a variable for as long as the fault should last. The
    // block ends it, so that each of the three steps meets one fault only.
    const auto refused = t::refuse(database(), "INSERT", "files");
    t::expect_failure(upload("refused.png", kPng), 500, "文件上传保存失败");
  }
  {
    // It is UPDATE that is refused for a delete, because deleting a file sets deleted_at and
    // leaves the row in the table.
    const auto refused = t::refuse(database(), "UPDATE", "files");
    t::expect_failure(remove(id), 500, "数据库删除失败");
  }
  {
    const auto hidden = t::hide_table(database(), "files");
    expect_download_failure(download(id), 500, "文件下载失败");
  }
  // The list is exact and in the order of the three steps, so an extra or missing error line fails
  // as well. The client gets a fixed text, while the database's own error goes to the log alone.
  EXPECT_THAT(t::server_messages(world().log_since(mark), "error"),
              ElementsAre(fmt::format("dao.File_Insert failed,err:{}", t::kRefusal),
                          fmt::format("删除文件失败，文件id:{},err:{}", id, t::kRefusal),
                          fmt::format("文件下载失败,fileId:{},err:{}", id,
                                      t::missing_table_error(database(), "files"))));
  // The refused delete must have left the file live, and the table must be back under its name for
  // this to work.
  EXPECT_EQ(download(id).body, kPng);
  EXPECT_EQ(database().admin("SELECT COUNT(*) FROM files WHERE file_name = 'refused.png'"), "0\n");
}

TEST_F(FileTest, WithTheCacheOffEveryDownloadReadsTheDatabase) {
  const std::string id = uploaded("twice.png", kPng);
  for (int i = 0; i < 2; ++i) {
    // A fresh mark in each round keeps the two downloads apart. The second must show the same
    // trace and the same single statement as the first.
    const std::size_t mark = world().log_mark();
    EXPECT_EQ(download(id).body, kPng);
    const std::string log = world().log_since(mark);
    EXPECT_THAT(
        t::server_messages(log, "trace"),
        ElementsAre("从msyql中获取文件数据，file_uuid:" + id,
                    fmt::format("文件twice.png下载成功，文件大小:{}，数据库中blob实际大小:{}",
                                kPng.size(), kPng.size())));
    EXPECT_THAT(sql_lines(log), ElementsAre(HasSubstr("FROM `files` WHERE uuid = '" + id)));
  }
}

// The same server with the file cache on.
class FileCacheTest : public FileApiTest {
 public:
  // Replaces the base suite setup, so the tests of this fixture share one server that has the
  // cache switched on.
  static void SetUpTestSuite() {
    t::ServerSettings settings;
    settings.environment["VANTRO_FILE_CACHE_ENABLE"] = "true";
    start_world(std::move(settings));
  }

 protected:
  // Another server process with the cache on, on the same database.
  static std::unique_ptr<t::ServerProcess> another_server() {
    t::ServerSettings settings;
    // Sharing the database and the signing key makes both processes see the same files and accept
    // the same tokens. The cache is in each process's own memory, so the two can disagree.
    settings.dsn = database().dsn();
    settings.jwt_key = t::kApiTokenKey;
    settings.environment["VANTRO_FILE_CACHE_ENABLE"] = "true";
    return std::make_unique<t::ServerProcess>(std::move(settings));
  }
};

// A cached file is trusted for a second after it was last known live; past that, it is served
// only after the database confirms that it is still live. The second is not timed here: a
// statement that reads the file's id alone may come or not, the content is never read again.
constexpr auto kPastConfirmation = std::chrono::milliseconds(1100);

// The statement that checks a file is still live, and the one that reads it whole.
auto is_liveness_check(const std::string& id) {
  // The id must be the whole column list for this to match, so a statement that also reads the
  // content does not count as a liveness check.
  return HasSubstr("SELECT `id` FROM `files` WHERE uuid = '" + id + "'");
}
auto is_content_read(const std::string& id) {
  return HasSubstr("`file_content` FROM `files` WHERE uuid = '" + id + "'");
}

// The log of a download that found no live file without the cache.
void expect_logged_as_missing(const std::string& log, const std::string& id) {
  // Both lists are exact, so the log passed in has to cover a single download. A trace line about
  // the memory cache would fail the first check.
  EXPECT_THAT(t::server_messages(log, "trace"),
              ElementsAre("从msyql中获取文件数据，file_uuid:" + id));
  EXPECT_THAT(t::server_messages(log, "error"),
              ElementsAre("文件下载失败，文件file_id:" + id + "不存在"));
}

TEST_F(FileCacheTest, TheSecondDownloadComesFromMemoryWithoutReadingTheContent) {
  const std::string id = uploaded("cached.png", kPng);
  const std::string done = fmt::format(
      "文件cached.png下载成功，文件大小:{}，数据库中blob实际大小:{}", kPng.size(), kPng.size());
  std::size_t mark = world().log_mark();
  EXPECT_EQ(download(id).body, kPng);
  std::string log = world().log_since(mark);
  EXPECT_THAT(t::server_messages(log, "trace"),
              ElementsAre("从msyql中获取文件数据，file_uuid:" + id, done));
  // The upload does not fill the cache: the first download still reads the content from the
  // database, and that read is what stores it.
  EXPECT_THAT(sql_lines(log), ElementsAre(is_content_read(id)));

  for (int i = 0; i < 2; ++i) {
    mark = world().log_mark();
    const t::HttpResponse r = download(id);
    EXPECT_EQ(r.body, kPng);
    EXPECT_EQ(r.header("Content-Type"), "image/png");
    EXPECT_EQ(r.header("Content-Disposition"), "attachment;filename=cached.png");
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.header("Content-Security-Policy"), "default-src 'none'; sandbox");
    log = world().log_since(mark);
    EXPECT_THAT(t::server_messages(log, "trace"),
                ElementsAre("从内存缓存中获取文件数据，file_uuid:" + id, done));
    // Each also accepts an empty list, so the test passes whether or not a second has gone by. A
    // statement that reads the content fails it.
    EXPECT_THAT(sql_lines(log), Each(is_liveness_check(id)));
  }
}

TEST_F(FileCacheTest, PastOneSecondTheCachedFileIsConfirmedLiveBeforeItIsServed) {
  const std::string id = uploaded("checked.png", kPng);
  EXPECT_EQ(download(id).body, kPng);  // now cached
  std::this_thread::sleep_for(kPastConfirmation);
  const std::size_t mark = world().log_mark();
  EXPECT_EQ(download(id).body, kPng);
  const std::string log = world().log_since(mark);
  // ElementsAre rather than Each, because after the wait exactly one check is due and a download
  // without it would be wrong.
  EXPECT_THAT(sql_lines(log), ElementsAre(is_liveness_check(id)));
  EXPECT_THAT(t::server_messages(log, "trace"),
              ElementsAre("从内存缓存中获取文件数据，file_uuid:" + id, HasSubstr("下载成功")));
}

TEST_F(FileCacheTest, AFileDeletedByItsUploaderIsNoLongerServedFromTheCache) {
  const std::string id = uploaded("gone.png", kPng);
  EXPECT_EQ(download(id).body, kPng);  // now cached
  // Another user's delete changes nothing, in the table or in the cache.
  EXPECT_TRUE(t::success_data(remove(id, t::token_for(user_id() + 100000))).is_null());
  std::size_t mark = world().log_mark();
  EXPECT_EQ(download(id).body, kPng);
  // A stranger's delete must not drop the entry, or this download would have to read the content
  // again.
  EXPECT_THAT(sql_lines(world().log_since(mark)), Each(is_liveness_check(id)));

  EXPECT_TRUE(t::success_data(remove(id)).is_null());
  mark = world().log_mark();
  expect_download_failure(download(id), 404, "文件不存在");
  const std::string log = world().log_since(mark);
  // No liveness check comes first: the delete went through this same process and removed the entry
  // at once, so the download takes the uncached way without waiting out the second.
  EXPECT_THAT(sql_lines(log), ElementsAre(is_content_read(id)));
  expect_logged_as_missing(log, id);
}

// Two processes on one database: a delete through one reaches the other's cache through the
// database, a second later at most.
TEST_F(FileCacheTest, AFileDeletedThroughAnotherServerIsNoLongerServedAfterASecond) {
  const auto other = another_server();
  t::HttpClient through_other(other->port());
  const std::string id = uploaded("shared.png", kPng);
  EXPECT_EQ(through_other.get("/api/files/" + id).body, kPng);  // cached there
  EXPECT_EQ(through_other.get("/api/files/" + id).body, kPng);

  // This goes to the first server, so the other process is not told and still holds its copy.
  EXPECT_TRUE(t::success_data(remove(id)).is_null());
  std::this_thread::sleep_for(kPastConfirmation);
  std::size_t mark = other->log().size();
  expect_download_failure(through_other.get("/api/files/" + id), 404, "文件不存在");
  std::string log = other->log().substr(mark);
  // The check finds no live row and drops the entry, then the download goes on as if nothing had
  // been cached, with a content read that finds nothing either. That is why two statements are
  // expected.
  EXPECT_THAT(sql_lines(log), ElementsAre(is_liveness_check(id), is_content_read(id)));
  expect_logged_as_missing(log, id);

  // The entry is gone: the next download takes the uncached way at once.
  mark = other->log().size();
  expect_download_failure(through_other.get("/api/files/" + id), 404, "文件不存在");
  log = other->log().substr(mark);
  EXPECT_THAT(sql_lines(log), ElementsAre(is_content_read(id)));
  expect_logged_as_missing(log, id);
}

// Without an answer from the database, a cached file due for confirmation is not served: it
// may have been deleted meanwhile.
TEST_F(FileCacheTest, AFailedConfirmationAnswersAsAFailedRead) {
  const std::string id = uploaded("unsure.png", kPng);
  EXPECT_EQ(download(id).body, kPng);  // now cached
  std::this_thread::sleep_for(kPastConfirmation);
  std::size_t mark = world().log_mark();
  {
    const auto hidden = t::hide_table(database(), "files");
    expect_download_failure(download(id), 500, "文件下载失败");
  }
  // The same status and log line as a failed read without the cache, so the log does not show that
  // a cached copy existed.
  EXPECT_THAT(t::server_messages(world().log_since(mark), "error"),
              ElementsAre(fmt::format("文件下载失败,fileId:{},err:{}", id,
                                      t::missing_table_error(database(), "files"))));
  // Kept, and confirmed again once the database answers.
  mark = world().log_mark();
  EXPECT_EQ(download(id).body, kPng);
  // The liveness check alone shows two things: the entry survived the failure, since the content
  // is not read again, and the failed attempt did not count as a confirmation.
  EXPECT_THAT(sql_lines(world().log_since(mark)), ElementsAre(is_liveness_check(id)));
}

TEST_F(FileCacheTest, UnknownAndFailedReadsAreNotCached) {
  expect_download_failure(download(kUnknownId), 404, "文件不存在");
  const std::string id = uploaded("later.png", kPng);
  {
    const auto hidden = t::hide_table(database(), "files");
    expect_download_failure(download(id), 500, "文件下载失败");
  }
  // The first read of this file failed while the table was hidden. Had that failure been
  // remembered, this download would not return the content.
  EXPECT_EQ(download(id).body, kPng);
}

// Without a caller (token gate off, no default user).
class FileNoIdentityTest : public FileApiTest {
 public:
  static void SetUpTestSuite() {
    t::ServerSettings settings;
    settings.jwt = false;
    start_world(std::move(settings));
  }
};

TEST_F(FileNoIdentityTest, UploadAndDeleteNeedACallerButTheDownloadDoesNot) {
  t::expect_failure(upload("a.png", kPng), 404, "无法获取用户信息");
  // The body is no valid upload and would be a 400 with a known caller. The 404 shows that the
  // caller is checked first, and the short id in the delete below shows the same.
  t::expect_failure(upload_body("", "application/json"), 404, "无法获取用户信息");
  t::expect_failure(client().del("/api/files/short"), 404, "无法获取用户信息");
  // The exact zero holds because this is the only test of its suite and no upload has succeeded; a
  // test added before it that stores a file would break it.
  EXPECT_EQ(database().admin("SELECT COUNT(*) FROM files"), "0\n");
  // The row is written straight into the table because no upload can succeed here without a
  // caller.
  database().admin(
      "INSERT INTO files (created_at, updated_at, uuid, user_id, file_name, file_size, "
      "file_type, file_content) VALUES (NOW(), NOW(), '" +
      kUnknownId + "', 1, 'b.txt', 2, 'text/plain; charset=utf-8', 'hi')");
  const t::HttpResponse r = download(kUnknownId);
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, "hi");
}

}  // namespace
