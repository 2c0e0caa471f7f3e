// The database file: errors of every operation, byte locks between handles
// and between real processes, and the header search.
#include "disk/database_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/exception.h"
#include "common/native_codes.h"
#include "support/file_fault_hook.h"
#include "support/temp_dir.h"

namespace zid {
namespace {

using test::NativeCodeOf;

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(TZIDDatabaseFileTest, OperationsOnAClosedOrOpenFileAreRefused) {
  test::TempDir dir;
  TZIDDatabaseFile f;
  std::uint8_t b[4] = {};
  struct Case {
    const char* name;
    std::function<void()> call;
  };
  const Case closed[] = {
      {"GetPosition", [&] { f.GetPosition(); }},
      {"SetPosition", [&] { f.SetPosition(0); }},
      {"GetSize", [&] { f.GetSize(); }},
      {"SetSize", [&] { f.SetSize(0); }},
      {"ReadBuffer", [&] { f.ReadAt(b, 0, 1); }},
      {"WriteBuffer", [&] { f.WriteAt(b, 1, 0, 1); }},
      {"FlushFileBuffers", [&] { f.Flush(); }},
      {"LockByte", [&] { f.LockBytes(0); }},
      {"UnlockByte", [&] { f.UnlockBytes(0); }},
      {"IsByteLocked", [&] { f.IsByteLocked(0); }},
      {"IsRegionLocked", [&] { f.IsRegionLocked(0, 2); }},
      {"CloseFile", [&] { f.Close(); }},
  };
  for (const Case& c : closed) {
    try {
      c.call();
      ADD_FAILURE() << c.name << " ran on a closed file";
    } catch (const EZIDException& e) {
      EXPECT_EQ(e.NativeCode(), kNativeFileClosed);
      EXPECT_EQ(e.Message(),
                std::string("Cannot perform this operation (") + c.name + ") on a closed file - Native error: 30376");
    }
  }
  EXPECT_EQ(NativeCodeOf([&] { f.Create("  "); }), kNativeFileBlankName);
  EXPECT_EQ(NativeCodeOf([&] { f.Open(dir.File("x"), 2, 0); }), kNativeFileAccessMode);
  EXPECT_EQ(NativeCodeOf([&] { f.Open(dir.File("x"), 0, 3); }), kNativeFileShareMode);
  try {
    f.Open(dir.File("missing"), kAccessReadOnly, kShareReadWrite);
    FAIL();
  } catch (const EZIDException& e) {
    EXPECT_EQ(e.NativeCode(), kNativeFileOpen);
    EXPECT_NE(e.Message().find("Error code: " + std::to_string(ENOENT) + ". ErrorMessage: " + std::strerror(ENOENT)),
              std::string::npos)
        << e.Message();
  }

  f.Create(dir.File("a"));
  EXPECT_EQ(NativeCodeOf([&] { f.Open(dir.File("a"), 0, 0); }), kNativeFileAlreadyOpen);
  EXPECT_EQ(NativeCodeOf([&] { f.Create(dir.File("a")); }), kNativeFileAlreadyOpen);
  // Reading past the end: false, or the caller's code with the OS text.
  EXPECT_FALSE(f.ReadAt(b, 0, 4));
  EXPECT_EQ(NativeCodeOf([&] { f.ReadAtStrict(b, 12345, 0, 4); }), 12345);
  f.WriteAt("abcd", 777, 10, 4);
  EXPECT_EQ(f.GetSize(), 14);
  ASSERT_TRUE(f.ReadAt(b, 10, 4));
  EXPECT_EQ(std::memcmp(b, "abcd", 4), 0);
  f.SetSize(12);
  EXPECT_EQ(f.GetSize(), 12);
  EXPECT_EQ(f.GetPosition(), 12);
  f.Close();
}

TEST(TZIDDatabaseFileTest, CreateReplacesAReadOnlyFile) {
  test::TempDir dir;
  std::string path = dir.File("ro");
  WriteBytes(path, {1, 2, 3});
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  TZIDDatabaseFile f;
  f.Create(path);
  EXPECT_EQ(f.GetSize(), 0);
  f.Close();
}

TEST(TZIDDatabaseFileTest, ByteLocksWithinOneProcess) {
  test::TempDir dir;
  std::string path = dir.File("locks");
  WriteBytes(path, std::vector<std::uint8_t>(100, 0));
  TZIDDatabaseFile a, b;
  a.Open(path, kAccessReadWrite, kShareReadWrite);
  b.Open(path, kAccessReadWrite, kShareReadWrite);

  ASSERT_TRUE(a.LockBytes(10, 5));  // [10, 15)
  // Same handle: any overlap fails, a neighbour does not.
  EXPECT_FALSE(a.LockBytes(14, 1));
  EXPECT_FALSE(a.LockBytes(5, 6));
  EXPECT_TRUE(a.LockBytes(15, 1));
  // The other handle sees the lock; testing does not take it.
  EXPECT_TRUE(b.IsByteLocked(12));
  EXPECT_TRUE(b.IsRegionLocked(0, 11));
  EXPECT_FALSE(b.IsByteLocked(20));
  EXPECT_FALSE(b.LockBytes(12, 1));
  EXPECT_TRUE(b.LockBytes(20, 1));
  EXPECT_FALSE(a.LockBytes(20, 1));

  EXPECT_TRUE(a.UnlockBytes(10, 5));
  EXPECT_FALSE(a.UnlockBytes(10, 5));  // not held any more
  EXPECT_FALSE(b.IsByteLocked(12));
  EXPECT_TRUE(b.LockBytes(12, 1));
  EXPECT_FALSE(a.LockingUnsupported());

  // Locks through read-only handles are exclusive too.
  TZIDDatabaseFile r1, r2;
  r1.Open(path, kAccessReadOnly, kShareReadWrite);
  r2.Open(path, kAccessReadOnly, kShareReadWrite);
  EXPECT_TRUE(r1.LockBytes(60, 1));
  EXPECT_FALSE(r2.LockBytes(60, 1));
  EXPECT_FALSE(a.LockBytes(60, 1));
  EXPECT_TRUE(r1.UnlockBytes(60, 1));
  EXPECT_TRUE(r2.LockBytes(60, 1));
  EXPECT_FALSE(r2.LockingUnsupported());
}

// A child process takes a lock, tells the parent, and holds it until the
// parent answers; the parent must see it locked, then free once released.
TEST(TZIDDatabaseFileTest, ByteLocksBetweenProcesses) {
  test::TempDir dir;
  std::string path = dir.File("plocks");
  WriteBytes(path, std::vector<std::uint8_t>(100, 0));
  int toParent[2], toChild[2];
  ASSERT_EQ(::pipe(toParent), 0);
  ASSERT_EQ(::pipe(toChild), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int status = 1;
    try {
      TZIDDatabaseFile f;
      f.Open(path, kAccessReadWrite, kShareReadWrite);
      char c = f.LockBytes(40, 2) ? 'L' : 'F';
      if (::write(toParent[1], &c, 1) == 1 && ::read(toChild[0], &c, 1) == 1 && f.UnlockBytes(40, 2)) {
        c = 'U';
        status = ::write(toParent[1], &c, 1) == 1 && ::read(toChild[0], &c, 1) == 1 ? 0 : 1;
      }
    } catch (...) {}
    ::_exit(status);
  }
  TZIDDatabaseFile f;
  f.Open(path, kAccessReadWrite, kShareReadWrite);
  char c = 0;
  ASSERT_EQ(::read(toParent[0], &c, 1), 1);
  ASSERT_EQ(c, 'L');
  EXPECT_TRUE(f.IsByteLocked(41));
  EXPECT_FALSE(f.LockBytes(39, 2));
  EXPECT_TRUE(f.LockBytes(42, 1));
  ASSERT_EQ(::write(toChild[1], "u", 1), 1);
  ASSERT_EQ(::read(toParent[0], &c, 1), 1);
  ASSERT_EQ(c, 'U');
  EXPECT_TRUE(f.LockBytes(40, 2));
  ASSERT_EQ(::write(toChild[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(TZIDDatabaseFileTest, NoSharingKeepsOtherHandlesOut) {
  test::TempDir dir;
  std::string path = dir.File("share");
  WriteBytes(path, {0});
  TZIDDatabaseFile a, b;
  a.Open(path, kAccessReadWrite, kShareNone);
  EXPECT_EQ(NativeCodeOf([&] { b.Open(path, kAccessReadOnly, kShareReadWrite); }), kNativeFileOpen);
  a.Close();
  b.Open(path, kAccessReadOnly, kShareReadWrite);
  EXPECT_EQ(NativeCodeOf([&] { a.Open(path, kAccessReadWrite, kShareNone); }), kNativeFileOpen);
}

// Header search: a header at 0 only counts with header size 76; otherwise
// the whole file is scanned, also across the edges of the scan windows.
// A flush that fails is reported, even where a second try would succeed:
// after a failed write-back the system may have dropped the pages it could
// not write, so a retried flush would report bytes that never reached the
// disk as flushed.
TEST(TZIDDatabaseFileTest, AFailedFlushIsReportedNotRetried) {
  test::TempDir dir;
  TZIDDatabaseFile f;
  f.Create(dir.File("flush"));
  const std::uint8_t bytes[4] = {1, 2, 3, 4};
  f.WriteAt(bytes, 30363, 0, sizeof bytes);
  int attempts = 0;
  test::ScopedFileFaultHook faultHook([&](TZIDFileOperation op, const std::string&, std::int64_t, std::int64_t) {
    if (op != TZIDFileOperation::Flush) return 0;
    return ++attempts == 1 ? EIO : 0;  // only the first attempt fails
  });
  const int code = NativeCodeOf([&] { f.Flush(); });
  const int attemptsAfterFailure = attempts;
  f.Flush();  // a later flush of its own goes through
  faultHook.Reset();
  EXPECT_EQ(code, kNativeFileFlush);
  EXPECT_EQ(attemptsAfterFailure, 1);
  EXPECT_EQ(f.FlushCount(), 1u);
}

// A handle found lost (after a flush failed on it) is reopened and the
// operation runs again, unless the handle held byte locks: they went with
// it, and another handle may have taken what they guarded meanwhile. Such
// a file is given up (30503 for every operation but Close) instead of
// going on as if its locks were still held; its locks are free for others.
TEST(TZIDDatabaseFileTest, AHandleLostWithItsLocksIsGivenUp) {
  test::TempDir dir;
  const std::string path = dir.File("lost");
  WriteBytes(path, std::vector<std::uint8_t>(100, 0));
  for (const bool holdsLock : {false, true}) {
    SCOPED_TRACE(holdsLock ? "holding a lock" : "holding no lock");
    TZIDDatabaseFile a, other;
    a.Open(path, kAccessReadWrite, kShareReadWrite);
    other.Open(path, kAccessReadWrite, kShareReadWrite);
    if (holdsLock) {
      ASSERT_TRUE(a.LockBytes(40, 1));
    }
    int flushes = 0, lostLooks = 0;
    test::ScopedFileFaultHook faultHook([&](TZIDFileOperation op, const std::string&, std::int64_t, std::int64_t) {
      if (op == TZIDFileOperation::Flush) return ++flushes == 1 ? EIO : 0;
      // The handle the flush failed on is lost (asked by the flush, then
      // by the reconnection); a reopened one works.
      if (op == TZIDFileOperation::Handle && flushes == 1 && lostLooks < 2) return ++lostLooks, EBADF;
      return 0;
    });
    const int code = NativeCodeOf([&] { a.Flush(); });
    faultHook.Reset();
    std::uint8_t byte = 0;
    if (!holdsLock) {
      EXPECT_EQ(code, 0);  // reopened, and flushed on the new handle
      EXPECT_EQ(flushes, 2);
      EXPECT_EQ(lostLooks, 2);
      EXPECT_TRUE(a.ReadAt(&byte, 0, 1));
    } else {
      EXPECT_EQ(code, kNativeFileHandleLost);
      EXPECT_EQ(flushes, 1);
      EXPECT_EQ(NativeCodeOf([&] { a.ReadAt(&byte, 0, 1); }), kNativeFileHandleLost);
      EXPECT_EQ(NativeCodeOf([&] { a.LockBytes(41, 1); }), kNativeFileHandleLost);
      EXPECT_TRUE(a.UnlockBytes(40, 1));  // nothing left to give back
      EXPECT_TRUE(other.LockBytes(40, 1));
    }
    a.Close();
    a.Open(path, kAccessReadWrite, kShareReadWrite);
    EXPECT_TRUE(a.ReadAt(&byte, 0, 1));
  }
}

TEST(TZIDDatabaseFileTest, FindHeader) {
  test::TempDir dir;
  auto header = [](std::uint16_t size) {
    std::vector<std::uint8_t> h(92, 0);
    std::memcpy(h.data(), "DUD0IVIDIVUDOVOD", 16);
    h[16] = size & 0xFF;
    h[17] = size >> 8;
    return h;
  };
  struct Case {
    std::size_t at;  // where the real header goes
    bool decoyAtZero;
  };
  const Case cases[] = {{0, false},    {5000, true},   {9990, true}, {9983, false},
                        {9984, false}, {10000, false}, {25000, true}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes(c.at + 200, 'x');
    if (c.decoyAtZero) {
      auto d = header(77);
      std::copy(d.begin(), d.end(), bytes.begin());
    }
    auto h = header(76);
    std::copy(h.begin(), h.end(), bytes.begin() + static_cast<long>(c.at));
    std::string path = dir.File("h" + std::to_string(c.at));
    WriteBytes(path, bytes);
    TZIDDatabaseFile f;
    f.Open(path, kAccessReadOnly, kShareReadWrite);
    f.SetPosition(7);
    bool found = false;
    EXPECT_EQ(f.FindHeader(&found), static_cast<std::int64_t>(c.at)) << c.at;
    EXPECT_TRUE(found);
    EXPECT_EQ(f.GetPosition(), 7);
  }
  std::string none = dir.File("none");
  WriteBytes(none, std::vector<std::uint8_t>(30000, 'D'));
  TZIDDatabaseFile f;
  f.Open(none, kAccessReadOnly, kShareReadWrite);
  bool found = true;
  EXPECT_EQ(f.FindHeader(&found), 0);
  EXPECT_FALSE(found);
}

}  // namespace
}  // namespace zid
