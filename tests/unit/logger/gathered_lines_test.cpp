// Lines gathered on a thread reach the log file in one write when the gathering ends, in the
// order they were written; lines that would make the gathering too large are not held back.
#include "logger/gathered_lines.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "logger/log_file.hpp"

namespace vantro::logger {
namespace {

// A pipe whose reading end never blocks: what has been written so far, and nothing more.
class Pipe {
 public:
  Pipe() {
    EXPECT_EQ(::pipe2(fds_, O_NONBLOCK), 0);
    ::fcntl(fds_[1], F_SETPIPE_SZ, 1 << 20);
  }
  ~Pipe() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  LogFile file() const { return LogFile(fds_[1]); }
  std::string written() const {
    std::string out;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fds_[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    return out;
  }

 private:
  int fds_[2] = {-1, -1};
};

TEST(GatheredLinesTest, LinesComeOutTogetherWhenTheGatheringEnds) {
  Pipe pipe;
  const LogFile file = pipe.file();
  {
    GatheredLines gathered;
    ASSERT_TRUE(file.write("first\n"));
    ASSERT_TRUE(file.write("second\n"));
    EXPECT_EQ(pipe.written(), "");
    // Another thread's lines are not held back.
    std::thread([&] { ASSERT_TRUE(file.write("other thread\n")); }).join();
    EXPECT_EQ(pipe.written(), "other thread\n");
  }
  EXPECT_EQ(pipe.written(), "first\nsecond\n");
  ASSERT_TRUE(file.write("after\n"));
  EXPECT_EQ(pipe.written(), "after\n");
}

TEST(GatheredLinesTest, ALargeLineGoesOutAtOnceAfterTheLinesBeforeIt) {
  Pipe pipe;
  const LogFile file = pipe.file();
  const std::string large(kMaxGatheredBytes + 1, 'x');
  GatheredLines gathered;
  ASSERT_TRUE(file.write("small\n"));
  ASSERT_TRUE(file.write(large));
  EXPECT_EQ(pipe.written(), "small\n" + large);
}

TEST(GatheredLinesTest, LinesForAnotherFileSendTheGatheredOnesFirst) {
  Pipe first_pipe;
  Pipe second_pipe;
  GatheredLines gathered;
  ASSERT_TRUE(first_pipe.file().write("one\n"));
  ASSERT_TRUE(second_pipe.file().write("two\n"));
  EXPECT_EQ(first_pipe.written(), "one\n");
  gathered.flush();
  EXPECT_EQ(second_pipe.written(), "two\n");
}

}  // namespace
}  // namespace vantro::logger
