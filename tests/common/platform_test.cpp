// Platform services: random numbers stay in range and a forked child does
// not repeat its parent's sequence.
#include "common/platform.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace zid {
namespace {

// ZIDRandom(n) stays within 0 to n minus one, so 255 never appears; a range of 0 gives 0.
TEST(ZIDPlatformTest, RandomNumbers) {
  for (int i = 0; i < 1000; ++i) {
    std::int32_t v = ZIDRandom(255);
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 255);
  }
  EXPECT_EQ(ZIDRandom(0), 0);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Parent and child each draw four values after the fork, and the child sends its values back
  // through the pipe for the parent to compare.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  std::int32_t mine[4];
  for (auto& v : mine) v = ZIDRandom(1 << 30);
  // _exit ends the child without running atexit handlers or test teardown; its status is 0 only if
  // all sixteen bytes were written.
  if (pid == 0) ::_exit(::write(fds[1], mine, sizeof mine) == sizeof mine ? 0 : 1);
  std::int32_t child[4];
  ASSERT_EQ(::read(fds[0], child, sizeof child), static_cast<ssize_t>(sizeof child));
  ::waitpid(pid, nullptr, 0);
  EXPECT_NE(std::memcmp(mine, child, sizeof mine), 0);
}

TEST(ZIDPlatformTest, SystemFacts) {
  EXPECT_GT(ZIDFreePhysicalMemory(), 0u);
  EXPECT_EQ(ZIDSystemErrorMessage(2), "No such file or directory");
  std::uint64_t t = ZIDTickCount();
  ZIDSleep(5);
  EXPECT_GE(ZIDTickCount(), t + 5);
}

}  // namespace
}  // namespace zid
