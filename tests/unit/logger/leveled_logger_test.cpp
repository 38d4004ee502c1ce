/*
 * Runs LeveledLogger and LogFile against real descriptors: temporary files, /dev/full and a pipe.
 * An entry goes in through log or logf, is held against the threshold, laid out by a server
 * formatter and written to the sink, which the test then reads back as text. The later tests make
 * the sink refuse writes and compare what reaches standard error, then check that the logger still
 * works for the next entry.
 */
#include "logger/leveled_logger.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "unit/logger/temp_file.hpp"

// Counts how often it is formatted, to show that dropped entries cost no formatting.
struct CountedArgument {
  // A pointer, because the formatter receives the argument as const and still has to raise the
  // caller's counter.
  int* formatted;
};

template <>
struct fmt::formatter<CountedArgument> : fmt::formatter<std::string_view> {
  auto format(const CountedArgument& argument, format_context& ctx) const {
    ++*argument.formatted;
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};

namespace vantro::logger {
namespace {

using vantro::testing::split_lines;
using vantro::testing::TempFile;

const MyFormatter kServerFormatter{.for_server = true};

LogFile open_or_fail(const std::string& path) {
  auto file = LogFile::open(path);
  EXPECT_TRUE(file) << file.error();
  return *file;
}

// The level names of the lines in `text`, in order.
std::vector<std::string> levels_of(const std::string& text) {
  std::vector<std::string> levels;
  for (const std::string& line : split_lines(text)) {
    // Length of everything before the level name, 32 bytes. It holds for each line because tag and
    // time have a fixed width; for "[error]" the name is read from offset 32 up to the next
    // closing bracket.
    constexpr std::size_t kLevelStart = std::string_view("[SERVER] [2024-05-01 13:07:09] [").size();
    levels.push_back(line.substr(kLevelStart, line.find(']', kLevelStart) - kLevelStart));
  }
  return levels;
}

// A higher number is a less severe level: 0 is panic, 2 error, 6 trace. With kError the levels 0
// to 2 pass. Level 7 lies past kTrace, so it is dropped even with the widest threshold used here.
TEST(LeveledLoggerTest, WritesOnlyEntriesAtOrBelowTheThreshold) {
  TempFile file;
  LeveledLogger logger(kServerFormatter, open_or_fail(file.path()), kError);
  for (std::uint32_t level = 0; level <= 7; ++level) logger.log(level, "entry");
  EXPECT_EQ(levels_of(file.read()), (std::vector<std::string>{"panic", "fatal", "error"}));

  // Empties the file while the logger still holds it open, so the second comparison sees the lines
  // of the second round alone.
  file.write("");
  logger.set_level(kTrace);
  EXPECT_EQ(logger.level(), kTrace);
  for (std::uint32_t level = 0; level <= 7; ++level) logger.log(level, "entry");
  EXPECT_EQ(levels_of(file.read()), (std::vector<std::string>{"panic", "fatal", "error", "warning",
                                                              "info", "debug", "trace"}));
}

TEST(LeveledLoggerTest, FormatsNothingAboveTheThreshold) {
  TempFile file;
  LeveledLogger logger(kServerFormatter, open_or_fail(file.path()), kError);
  // The level has to be compared before the arguments are formatted. A logger that built the text
  // first and dropped it afterwards would leave 2 here after the two calls.
  int formatted = 0;
  logger.logf(kInfo, "dropped {}", CountedArgument{&formatted});
  logger.logf(kTrace, "dropped {}", CountedArgument{&formatted});
  EXPECT_EQ(formatted, 0);
  EXPECT_EQ(file.read(), "");

  logger.logf(kError, "user {} failed: {}", 7, CountedArgument{&formatted});
  EXPECT_EQ(formatted, 1);
  const std::string text = file.read();
  EXPECT_TRUE(text.starts_with("[SERVER] [")) << text;
  EXPECT_TRUE(text.ends_with("] [error] user 7 failed: counted\r\n")) << text;
}

TEST(LeveledLoggerTest, LineCarriesTheTimeOfTheCall) {
  TempFile file;
  LeveledLogger logger(kServerFormatter, open_or_fail(file.path()), kTrace);
  // The clock may pass into the next second during the call, so the written time may equal either
  // the reading before or the one after. In the line it takes 19 characters from offset 10, right
  // behind "[SERVER] [".
  const std::string before = format_local_datetime(now());
  logger.log(kInfo, "now");
  const std::string after = format_local_datetime(now());
  const std::string text = file.read();
  const std::string written = text.substr(10, 19);
  EXPECT_TRUE(written == before || written == after) << text;
}

TEST(LogFileTest, AppendsToAnExistingFile) {
  TempFile file;
  file.write("earlier content\n");
  LeveledLogger logger(kServerFormatter, open_or_fail(file.path()), kTrace);
  logger.log(kInfo, "later");
  const std::string text = file.read();
  EXPECT_TRUE(text.starts_with("earlier content\n[SERVER] [")) << text;
  EXPECT_TRUE(text.ends_with("] [info] later\r\n")) << text;
}

TEST(LogFileTest, CreatesAMissingFileReadableByAll) {
  // The file must not exist yet, which rules out TempFile, as that creates its file at once. The
  // process id keeps test runs going on at the same time apart.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vantro-log-" + std::to_string(::getpid()));
  std::filesystem::create_directory(dir);
  const std::string path = (dir / "server.log").string();
  // With no mask the mode bits reach the file as LogFile::open asks for them. Under the common
  // mask 022 a request for 0666 would also end up as 0644 and the check could not tell them apart.
  // The mask belongs to the whole process, so it is put back right after the open.
  const mode_t old_mask = ::umask(0);
  auto file = LogFile::open(path);
  ::umask(old_mask);
  ASSERT_TRUE(file) << file.error();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ::close(file->fd());
  std::filesystem::remove_all(dir);
}

TEST(LogFileTest, OpeningInAMissingFolderFailsWithTheSystemText) {
  const std::string path = "/nonexistent-vantro-folder/server.log";
  auto file = LogFile::open(path);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "open " + path + ": No such file or directory");
}

TEST(LeveledLoggerTest, FailedWriteIsReportedOnStandardErrorAndLaterLinesAreTried) {
  // This Linux device opens normally and fails each write with ENOSPC. Two equal reports show that
  // the second entry was tried as well.
  auto full = LogFile::open("/dev/full");
  ASSERT_TRUE(full) << full.error();
  LeveledLogger logger(kServerFormatter, *full, kTrace);
  ::testing::internal::CaptureStderr();
  logger.log(kError, "first");
  logger.log(kInfo, "second");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to write to log, write: No space left on device\n"
            "Failed to write to log, write: No space left on device\n");
  ::close(full->fd());
}

// Fills a non-blocking pipe until it takes no more.
void fill(int fd) {
  const std::string chunk(4096, 'x');
  while (::write(fd, chunk.data(), chunk.size()) > 0) {
  }
  // A chunk of 4096 bytes is refused as a whole when less room is left, so single bytes use up the
  // rest. Afterwards not even a part of a log line fits.
  while (::write(fd, "x", 1) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN);
}

std::string drain(int fd) {
  std::string out;
  char buffer[65536];
  // The reading end is non-blocking too, so an empty pipe ends the loop with an error; a blocking
  // one would hang here while the writing end is open.
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  return out;
}

TEST(LeveledLoggerTest, EntryAfterAFailedWriteArrivesWhole) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  LeveledLogger logger(kServerFormatter, LogFile{fds[1]}, kTrace);
  fill(fds[1]);

  ::testing::internal::CaptureStderr();
  logger.log(kError, "lost while the sink is full");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to write to log, write: Resource temporarily unavailable\n");

  const std::string backlog = drain(fds[0]);
  EXPECT_EQ(backlog.find_first_not_of('x'), std::string::npos) << "the lost entry was written";
  logger.log(kError, "written once there is room");
  const std::string after = drain(fds[0]);
  EXPECT_TRUE(after.starts_with("[SERVER] [")) << after;
  EXPECT_TRUE(after.ends_with("] [error] written once there is room\r\n")) << after;
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace vantro::logger
