// Byte locks that wait: with real processes, a waiter has the lock the
// moment its holder releases it, gives up at its time limit, takes the same
// bytes as a lock that never waits, and is kept apart from processes that
// only try the lock and pause (the way every wait went before).
#include "disk/byte_lock_wait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/platform.h"
#include "disk/database_file.h"
#include "support/temp_dir.h"

namespace zid {
namespace {

constexpr std::int64_t kLockAt = 40, kLockCount = 2;

void WriteBytes(const std::string& path, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << std::string(size, '\0');
}

std::int64_t NowNs() {
  struct timespec t {};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Runs body in a child process; its result is the exit status.
pid_t Spawn(const std::function<bool()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    bool ok = false;
    try {
      ok = body();
    } catch (...) {}
    ::_exit(ok ? 0 : 1);
  }
  return pid;
}

bool ExitedWell(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A child that takes the lock without waiting, says so ('L'), holds it for
// holdMs and then writes the moment of its release (monotonic ns).
struct Holder {
  int toParent[2];
  pid_t pid;
  Holder(const std::string& path, int holdMs) {
    EXPECT_EQ(::pipe(toParent), 0);
    pid = Spawn([&] {
      TZIDDatabaseFile f;
      f.Open(path, kAccessReadWrite, kShareReadWrite);
      if (!f.LockBytes(kLockAt, kLockCount) || ::write(toParent[1], "L", 1) != 1) return false;
      ZIDSleep(std::uint32_t(holdMs));
      const bool released = f.UnlockBytes(kLockAt, kLockCount);
      const std::int64_t at = NowNs();
      return released && ::write(toParent[1], &at, sizeof at) == sizeof at;
    });
    char c = 0;
    EXPECT_EQ(::read(toParent[0], &c, 1), 1);
    EXPECT_EQ(c, 'L');
  }
  std::int64_t ReleasedAt() {
    std::int64_t at = 0;
    EXPECT_EQ(::read(toParent[0], &at, sizeof at), ssize_t(sizeof at));
    return at;
  }
  ~Holder() {
    EXPECT_TRUE(ExitedWell(pid));
    ::close(toParent[0]);
    ::close(toParent[1]);
  }
};

TEST(ByteLockWaitTest, AWaiterHasTheLockWhenTheHolderReleasesIt) {
  test::TempDir dir;
  const std::string path = dir.File("wait");
  WriteBytes(path, 100);
  Holder holder(path, 2000);
  TZIDDatabaseFile f;
  f.Open(path, kAccessReadWrite, kShareReadWrite);
  const std::int64_t asked = NowNs();
  ASSERT_TRUE(f.LockBytesWithRetry(kLockAt, kLockCount));
  const std::int64_t had = NowNs();
  const std::int64_t released = holder.ReleasedAt();
  EXPECT_GE(had - asked, 1500 * 1000000LL);  // it did wait for the holder
  EXPECT_LT(had - released, 50 * 1000000LL) << "had the lock " << (had - released) / 1000000 << " ms after its release";
  // The bytes the waiter holds are those of a lock taken without waiting:
  // another descriptor sees a write lock of exactly the range.
  const int raw = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(raw, 0);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 100;
  ASSERT_EQ(::fcntl(raw, F_OFD_GETLK, &fl), 0);
  EXPECT_EQ(fl.l_type, F_WRLCK);
  EXPECT_EQ(fl.l_start, kLockAt);
  EXPECT_EQ(fl.l_len, kLockCount);
  ::close(raw);
  EXPECT_TRUE(f.UnlockBytes(kLockAt, kLockCount));
}

TEST(ByteLockWaitTest, AWaitEndsAtItsLimitWithoutTheLock) {
  test::TempDir dir;
  const std::string path = dir.File("limit");
  WriteBytes(path, 100);
  Holder holder(path, 1500);
  TZIDDatabaseFile f;
  f.Open(path, kAccessReadWrite, kShareReadWrite);
  const std::uint64_t start = ZIDTickCount();
  EXPECT_FALSE(f.LockBytesWaiting(kLockAt, kLockCount, 300));
  const std::uint64_t waited = ZIDTickCount() - start;
  EXPECT_GE(waited, 300u);
  EXPECT_LT(waited, 1400u);
  EXPECT_TRUE(f.IsByteLocked(kLockAt));
  holder.ReleasedAt();
  EXPECT_TRUE(f.LockBytesWaiting(kLockAt, kLockCount, 300));
}

// A thread keeps the timer of its waits from one wait to the next; a
// process forked after such a wait has no timers, and still waits in the
// system (with a timer of its own) rather than finding it cannot.
TEST(ByteLockWaitTest, AProcessForkedAfterAWaitStillWaits) {
  test::TempDir dir;
  const std::string path = dir.File("forked");
  WriteBytes(path, 100);
  Holder holder(path, 1500);
  const int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ZIDWaitForByteLock(fd, F_WRLCK, kLockAt, kLockCount, 100), ETIMEDOUT);
  const pid_t child = Spawn([&] {
    const int own = ::open(path.c_str(), O_RDWR);
    return own >= 0 && ZIDWaitForByteLock(own, F_WRLCK, kLockAt, kLockCount, 100) == ETIMEDOUT;
  });
  EXPECT_TRUE(ExitedWell(child));
  EXPECT_EQ(ZIDWaitForByteLock(fd, F_WRLCK, kLockAt, kLockCount, 100), ETIMEDOUT);
  holder.ReleasedAt();
  EXPECT_EQ(ZIDWaitForByteLock(fd, F_WRLCK, kLockAt, kLockCount, 1000), 0);
  ::close(fd);
}

// Sessions of one process sharing a handle: the system would grant the
// handle what it holds already, so the wait must still refuse it; a second
// handle of the process waits in the system and has it at the release.
TEST(ByteLockWaitTest, SessionsOfOneHandleStillExcludeEachOther) {
  test::TempDir dir;
  const std::string path = dir.File("same");
  WriteBytes(path, 100);
  TZIDDatabaseFile a, b;
  a.Open(path, kAccessReadWrite, kShareReadWrite);
  b.Open(path, kAccessReadWrite, kShareReadWrite);
  ASSERT_TRUE(a.LockBytes(kLockAt, kLockCount));
  EXPECT_FALSE(a.LockBytesWaiting(kLockAt + 1, 1, 100));
  std::thread release([&] {
    ZIDSleep(200);
    a.UnlockBytes(kLockAt, kLockCount);
  });
  EXPECT_TRUE(b.LockBytesWaiting(kLockAt, 1, 5000));
  release.join();
  EXPECT_FALSE(a.LockBytes(kLockAt, 1));
}

// Processes that wait and processes that only try the lock and pause (the
// way a process of the previous build waits) add to one counter under the
// lock: not one increment may be lost.
TEST(ByteLockWaitTest, WaitersAndPollersAreKeptApart) {
  test::TempDir dir;
  const std::string path = dir.File("count");
  WriteBytes(path, 100);
  constexpr int kRounds = 200;
  auto worker = [&](bool waits) {
    return Spawn([&] {
      TZIDDatabaseFile f;
      f.Open(path, kAccessReadWrite, kShareReadWrite);
      for (int i = 0; i < kRounds; ++i) {
        if (waits) {
          if (!f.LockBytesWithRetry(kLockAt, kLockCount)) return false;
        } else {
          while (!f.LockBytes(kLockAt, kLockCount)) ZIDSleep(1);
        }
        std::int64_t count = 0;
        f.ReadAtStrict(&count, 1, 0, sizeof count);
        std::this_thread::yield();
        ++count;
        f.WriteAt(&count, 1, 0, sizeof count);
        if (!f.UnlockBytes(kLockAt, kLockCount)) return false;
      }
      return true;
    });
  };
  std::vector<pid_t> pids = {worker(true), worker(false), worker(true), worker(false)};
  for (pid_t pid : pids) EXPECT_TRUE(ExitedWell(pid));
  TZIDDatabaseFile f;
  f.Open(path, kAccessReadOnly, kShareReadWrite);
  std::int64_t count = 0;
  f.ReadAtStrict(&count, 1, 0, sizeof count);
  EXPECT_EQ(count, 4 * kRounds);
}

}  // namespace
}  // namespace zid
