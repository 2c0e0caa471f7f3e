// The flat page-number set against std::set under random inserts and
// erases: page numbers close together and far apart (so probes run into
// one another and wrap past the table's end), erasures in the middle of
// probe runs, growth, and clearing, small and past the kept size.
#include "disk/page_no_set.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace zid {
namespace {

TEST(TZIDPageNoSetTest, AgreesWithAnOrderedSetUnderRandomInsertsAndErases) {
  std::mt19937 rng(20261215);
  struct Case {
    PageNo range;  // page numbers drawn from [0, range)
    int operations;
  };
  for (const Case c : {Case{8, 400}, Case{64, 4000}, Case{1 << 20, 20000}, Case{20000, 60000}}) {
    SCOPED_TRACE(c.range);
    TZIDPageNoSet set;
    std::set<PageNo> reference;
    std::uniform_int_distribution<PageNo> page(0, c.range - 1);
    for (int op = 0; op < c.operations; ++op) {
      const PageNo pageNo = page(rng);
      const unsigned what = rng() % 10;
      if (what < 6) {
        set.Insert(pageNo);
        reference.insert(pageNo);
      } else if (what < 9) {
        set.Erase(pageNo);
        reference.erase(pageNo);
      } else {
        ASSERT_EQ(set.Contains(pageNo), reference.count(pageNo) != 0) << pageNo;
      }
      ASSERT_EQ(set.Count(), reference.size());
      if (op % 997 == 0) {
        for (PageNo p = 0; p < std::min<PageNo>(c.range, 5000); ++p)
          ASSERT_EQ(set.Contains(p), reference.count(p) != 0) << p;
      }
    }
    for (PageNo p : reference) ASSERT_TRUE(set.Contains(p)) << p;
    set.Clear();
    EXPECT_TRUE(set.Empty());
    for (PageNo p : reference) ASSERT_FALSE(set.Contains(p)) << p;
    set.Insert(7);
    EXPECT_TRUE(set.Contains(7));
    EXPECT_EQ(set.Count(), 1u);
  }
}

}  // namespace
}  // namespace zid
