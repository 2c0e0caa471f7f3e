// Guard values, overrun detection and accounting of the engine allocator.
#include "common/memory_manager.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/exception.h"
#include "common/native_codes.h"
#include "support/temp_dir.h"

namespace zid {
namespace {

TEST(TZIDMemoryManagerTest, AllocateResizeFreeKeepsContentAndTotals) {
  auto& mm = TZIDMemoryManager::Instance();
  std::int64_t before = mm.AllocatedBytes();
  void* p = mm.GetMem(10);
  std::memcpy(p, "0123456789", 10);
  EXPECT_EQ(mm.MemSize(p), 10u);
  EXPECT_EQ(mm.AllocatedBytes(), before + 10);

  mm.ReallocMem(p, 5000, /*zeroGrown=*/true);
  EXPECT_EQ(std::memcmp(p, "0123456789", 10), 0);
  auto* bytes = static_cast<unsigned char*>(p);
  for (int i = 10; i < 5000; ++i) ASSERT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(mm.AllocatedBytes(), before + 5000);

  mm.FreeAndNilMem(p);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(mm.AllocatedBytes(), before);
  mm.FreeAndNilMem(p);  // null: nothing to do

  void* z = mm.GetMemZero(64);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(static_cast<unsigned char*>(z)[i], 0);
  mm.FreeAndNilMem(z);
}

TEST(TZIDMemoryManagerTest, Errors) {
  auto& mm = TZIDMemoryManager::Instance();
  EXPECT_EQ(test::NativeCodeOf([&] { mm.GetMem(0); }), kNativeAllocZeroBytes);

  // A pointer the allocator never handed out, inside a buffer of our own so
  // the guard read stays in bounds.
  alignas(16) unsigned char foreign[64] = {};
  void* bad = foreign + 32;
  EXPECT_EQ(test::NativeCodeOf([&] { mm.FreeAndNilMem(bad); }), kNativeFreeInvalidPointer);
  EXPECT_EQ(test::NativeCodeOf([&] { mm.ReallocMem(bad, 8); }), kNativeReallocInvalidPointer);
  EXPECT_EQ(test::NativeCodeOf([&] { mm.MemSize(bad); }), kNativeMemSizeInvalidPointer);
}

#if defined(__SANITIZE_ADDRESS__)
// Built with AddressSanitizer the trailing guard cannot be touched: a byte
// past the end is caught where it is read or written.
TEST(TZIDMemoryManagerTest, OverrunIsCaughtWhereItHappens) {
  auto& mm = TZIDMemoryManager::Instance();
  void* p = mm.GetMem(13);
  volatile unsigned char* bytes = static_cast<unsigned char*>(p);
  bytes[12] = 1;  // the last byte is the caller's
  EXPECT_DEATH(bytes[13] = 0xAB, "");
  EXPECT_DEATH((void)bytes[14], "");
  mm.ReallocMem(p, 29);
  bytes = static_cast<unsigned char*>(p);
  bytes[28] = 1;
  EXPECT_DEATH((void)bytes[29], "");
  mm.FreeAndNilMem(p);  // the guard is whole: no overrun reported
}
#else
TEST(TZIDMemoryManagerTest, OverrunIsReportedAfterTheBlockIsFreed) {
  auto& mm = TZIDMemoryManager::Instance();
  std::int64_t before = mm.AllocatedBytes();
  void* p = mm.GetMem(16);
  static_cast<unsigned char*>(p)[16] = 0xAB;  // one byte past the end: the trailing guard
  try {
    mm.FreeAndNilMem(p);
    FAIL() << "overrun not detected";
  } catch (const EZIDException& e) {
    EXPECT_EQ(e.NativeCode(), kNativeMemoryOverrun);
    EXPECT_STREQ(e.what(), "Memory overrun detected - Native error: 30137");
  }
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(mm.AllocatedBytes(), before);
}
#endif

TEST(TZIDMemBlockTest, OwnsAndReleases) {
  auto& mm = TZIDMemoryManager::Instance();
  std::int64_t before = mm.AllocatedBytes();
  {
    TZIDMemBlock a(100);
    EXPECT_EQ(a.Size(), 100u);
    a.Resize(200);
    TZIDMemBlock b(std::move(a));
    EXPECT_TRUE(a.Empty());
    EXPECT_EQ(b.Size(), 200u);
    EXPECT_EQ(mm.AllocatedBytes(), before + 200);
  }
  EXPECT_EQ(mm.AllocatedBytes(), before);
}

}  // namespace
}  // namespace zid
