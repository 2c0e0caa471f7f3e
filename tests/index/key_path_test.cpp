// Key paths: ordering of positions, relative position and the path-number
// encoding the record index uses for its bitmaps.
#include "index/key_path.h"

#include <gtest/gtest.h>

#include "common/exception.h"
#include "common/native_codes.h"

namespace zid {
namespace {

// Each braced triple is page number, entry number and entry count, pushed root first.
TZIDKeyPath MakePath(std::initializer_list<TZIDKeyPathLevel> levels) {
  TZIDKeyPath path;
  for (const auto& l : levels) path.Push(l.PageNo, l.EntryNo, l.EntryCount);
  return path;
}

// Entry numbers are compared from the root down: b and c already differ at the root (1 < 2), so b
// < c although b's lower entry 7 exceeds c's 0.
TEST(KeyPathTest, ComparesByTheFirstDifferingLevel) {
  const TZIDKeyPath a = MakePath({{5, 1, 3}, {9, 4, 10}});
  const TZIDKeyPath b = MakePath({{5, 1, 3}, {9, 7, 10}});
  const TZIDKeyPath c = MakePath({{5, 2, 3}, {9, 0, 10}});
  EXPECT_LT(a.Compare(b), 0);
  EXPECT_GT(b.Compare(a), 0);
  EXPECT_EQ(a.Compare(a), 0);
  EXPECT_LT(b.Compare(c), 0);
}

// Paths of different depth raise kNativeIndexPathLength, and equal depths through different pages
// raise kNativeIndexPathPages; FAIL is reached only if no exception is thrown.
TEST(KeyPathTest, ComparingUnrelatedPathsRaises) {
  const TZIDKeyPath a = MakePath({{5, 1, 3}, {9, 4, 10}});
  const TZIDKeyPath shorter = MakePath({{5, 1, 3}});
  const TZIDKeyPath otherPage = MakePath({{5, 1, 3}, {8, 4, 10}});
  try {
    a.Compare(shorter);
    FAIL();
  } catch (const EZIDException& e) {
    EXPECT_EQ(e.NativeCode(), kNativeIndexPathLength);
    EXPECT_STREQ(e.what(), "Invalid index key path - Native error: 20051");
  }
  try {
    a.Compare(otherPage);
    FAIL();
  } catch (const EZIDException& e) {
    EXPECT_EQ(e.NativeCode(), kNativeIndexPathPages);
  }
}

TEST(KeyPathTest, RelativePositionWeighsLevels) {
  // Entry 1 of 4 at the root, entry 2 of 8 below: (1 * 8 + 2) / 32.
  const TZIDKeyPath p = MakePath({{1, 1, 4}, {2, 2, 8}});
  EXPECT_DOUBLE_EQ(p.RelativePosition(), 10.0 / 32.0);
  EXPECT_DOUBLE_EQ(MakePath({{1, 0, 4}, {2, 0, 8}}).RelativePosition(), 0.0);
}

// Each level gives the digit EntryNo + 1 with the root most significant: entries 3, 0, 8 give 4,
// 1, 9, so 419 in radix 10. FromNumber restores only entry numbers, leaving pages at -1 and counts
// at 0.
TEST(KeyPathTest, NumberRoundTrip) {
  const TZIDKeyPath p = MakePath({{1, 3, 9}, {2, 0, 9}, {3, 8, 9}});
  const int64_t radix = 10;
  EXPECT_EQ(p.ToNumber(radix), 4 * 100 + 1 * 10 + 9);
  TZIDKeyPath back;
  back.FromNumber(p.ToNumber(radix), radix);
  ASSERT_EQ(back.Count, 3);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back.Level(i).EntryNo, p.Level(i).EntryNo);
    EXPECT_EQ(back.Level(i).PageNo, -1);
    EXPECT_EQ(back.Level(i).EntryCount, 0);
  }
}

// Up and Down move a depth marker without removing levels: after one Up it stands on page 7, after
// two on the root page 4, and Count stays 2 until Pop removes a level.
TEST(KeyPathTest, UpDownAndContains) {
  TZIDKeyPath p = MakePath({{4, 0, 2}, {7, 1, 2}});
  EXPECT_TRUE(p.ContainsPage(7));
  EXPECT_FALSE(p.ContainsPage(8));
  p.Up();
  EXPECT_EQ(p.PageAtDepth(), 7);
  p.Up();
  EXPECT_EQ(p.PageAtDepth(), 4);
  p.Down();
  EXPECT_EQ(p.Count, 2);
  p.Pop();
  EXPECT_EQ(p.Count, 1);
}

// Exactly kMaxLevels pushes succeed; the next one throws.
TEST(KeyPathTest, MoreThanThirtyTwoLevelsRaise) {
  TZIDKeyPath p;
  for (int i = 0; i < TZIDKeyPath::kMaxLevels; ++i) p.Push(i, 0, 1);
  EXPECT_THROW(p.Push(99, 0, 1), EZIDException);
}

}  // namespace
}  // namespace zid
