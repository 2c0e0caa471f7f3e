#include "compress/ppmd_sub_allocator.h"

#include <gtest/gtest.h>

namespace zid::ppmd {
namespace {

// 1 MB: 87381 units, of which the first 128 * 128 are the reserve.
constexpr uint32_t kBytes = 1u << 20;
constexpr uint32_t kBottom = kUnitSize;  // offset 0 means "none"
constexpr uint32_t kTop = kBottom + kBytes / kUnitSize * kUnitSize;
constexpr uint32_t kReserveEnd = kBottom + 128 * 128 * kUnitSize;
constexpr uint32_t kBlock128 = 128 * kUnitSize;

class PpmdSubAllocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(memory_.Start(kBytes));
    memory_.Init();
  }
  TPpmdSubAllocator memory_;
};

TEST_F(PpmdSubAllocatorTest, ContextsFromTheTopBlocksAboveTheReserveFreeListsLastInFirstOut) {
  EXPECT_EQ(memory_.AllocContext(), kTop - kUnitSize);
  EXPECT_EQ(memory_.AllocContext(), kTop - 2 * kUnitSize);
  const uint32_t a = memory_.AllocUnits(5);  // class of 6 units
  EXPECT_EQ(a, kReserveEnd);
  const uint32_t b = memory_.AllocUnits(6);
  EXPECT_EQ(b, kReserveEnd + 6 * kUnitSize);
  memory_.FreeUnits(a, 5);
  memory_.FreeUnits(b, 6);
  EXPECT_EQ(memory_.AllocUnits(6), b);
  EXPECT_EQ(memory_.AllocUnits(5), a);
  // Growing within the class keeps the block; past it the block moves and
  // the old one goes on its list. Shrinking splits in place when no block
  // of the smaller class is free.
  EXPECT_EQ(memory_.ExpandUnits(a, 5), a);
  const uint32_t c = memory_.ExpandUnits(a, 6);
  EXPECT_EQ(c, kReserveEnd + 12 * kUnitSize);
  EXPECT_EQ(memory_.AllocUnits(6), a);
  EXPECT_EQ(memory_.ShrinkUnits(c, 7, 2), c);
  EXPECT_EQ(memory_.AllocUnits(6), c + 2 * kUnitSize);  // the split-off rest
  // Init forgets everything.
  memory_.Init();
  EXPECT_EQ(memory_.AllocUnits(1), kReserveEnd);
  EXPECT_EQ(memory_.AllocContext(), kTop - kUnitSize);
}

TEST_F(PpmdSubAllocatorTest, TheReserveIsReleasedOnceWhenTheGapIsUsedUp) {
  uint32_t last = 0;
  for (uint32_t next; (next = memory_.AllocUnits(128)) != 0; last = next) {
    ASSERT_GE(next, kReserveEnd);
  }
  // The failing call released the reserve onto the 128-unit list but does
  // not look at that list again; the next call takes its highest block.
  EXPECT_EQ(last, kReserveEnd + (kTop - kReserveEnd) / kBlock128 * kBlock128 - kBlock128);
  EXPECT_EQ(memory_.AllocUnits(128), kReserveEnd - kBlock128);
  EXPECT_EQ(memory_.AllocUnits(128), kReserveEnd - 2 * kBlock128);
  // The rest of the gap still serves contexts, then small blocks come from
  // the next 128-unit block, split down.
  const uint32_t gapUnits = (kTop - kReserveEnd) / kUnitSize % 128;
  for (uint32_t i = 0; i < gapUnits; ++i) ASSERT_NE(memory_.AllocContext(), 0u);
  EXPECT_EQ(memory_.AllocContext(), kReserveEnd - 3 * kBlock128);
  // The 127 units left of it went on the lists as 124 + 3; one more unit
  // comes from the 3.
  EXPECT_EQ(memory_.AllocUnits(1), kReserveEnd - 3 * kBlock128 + 125 * kUnitSize);
  // When every block is used, allocation fails until Init.
  int blocks = 0;
  while (memory_.AllocUnits(128) != 0) ++blocks;
  EXPECT_EQ(blocks, 125);
  memory_.Init();
  EXPECT_EQ(memory_.AllocUnits(128), kReserveEnd);
}

}  // namespace
}  // namespace zid::ppmd
