// Order, lookup, errors and least-recently-used choice of the page lists.
#include "disk/sorted_page_list.h"

#include <gtest/gtest.h>

#include "common/exception.h"
#include "common/native_codes.h"
#include "disk/disk_page_manager.h"
#include "support/temp_dir.h"

namespace zid {
namespace {

TEST(TZIDSortedPageListTest, OrderLookupAndErrors) {
  TZIDDiskPageManager owner;  // pages need a manager for their sizes
  TZIDSortedPageList list;
  auto add = [&](PageNo n) {
    auto p = std::make_unique<TZIDPage>(owner);
    p->SetPageNo(n);
    return list.Add(std::move(p));
  };
  // Deleting from an empty list raises its own native code, separate from the not-found code
  // checked further down.
  EXPECT_EQ(test::NativeCodeOf([&] { list.Delete(1); }), kNativeSortedListEmpty);
  // The pages go in out of order (40, 7, 19, 3), yet PageNoAt reads them back ascending: 3 at
  // index 0 and 40 at index 3.
  for (PageNo n : {40, 7, 19, 3}) add(n);
  EXPECT_EQ(list.Count(), 4);
  EXPECT_EQ(list.PageNoAt(0), 3);
  EXPECT_EQ(list.PageNoAt(3), 40);
  EXPECT_EQ(list.Find(19)->GetPageNo(), 19);
  EXPECT_EQ(list.Find(20), nullptr);
  EXPECT_EQ(list.Find(7)->List(), &list);

  // Least recently used: the oldest stamp.
  EXPECT_EQ(list.LeastRecentlyUsed()->GetPageNo(), 40);
  // Touching 40 and then 7 gives them newer stamps than 19 and 3. Of those two, 19 was added
  // first, so it now holds the oldest stamp.
  list.Touch(40);
  list.Touch(7);
  EXPECT_EQ(list.LeastRecentlyUsed()->GetPageNo(), 19);

  try {
    list.Delete(8);
    FAIL();
  } catch (const EZIDException& e) {
    // The message carries the missing key and the count at the moment of failure, which is still 4
    // here.
    EXPECT_EQ(e.Message(), "TSortedPageList.Delete - element not found, key = 8, itemCount = 4 - Native error: 20166");
  }
  EXPECT_EQ(test::NativeCodeOf([&] { list.Touch(8); }), kNativeSortedListPageNotFound);
  list.Delete(19);
  // Extract hands the page back to the caller and detaches it, so its List() is null.
  std::unique_ptr<TZIDPage> out = list.Extract(3);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->List(), nullptr);
  EXPECT_EQ(list.Count(), 2);
  list.Clear();
  EXPECT_TRUE(list.Empty());
}

TEST(TZIDSortedPageListTest, ManyPagesStaySorted) {
  TZIDDiskPageManager owner;
  TZIDSortedPageList list;
  for (int i = 0; i < 5000; ++i) {
    auto p = std::make_unique<TZIDPage>(owner);
    // 7919 shares no factor with 5000, so (i * 7919) % 5000 visits each number from 0 to 4999
    // exactly once, in scrambled order.
    p->SetPageNo((i * 7919) % 5000);
    list.Add(std::move(p));
  }
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(list.PageNoAt(i), i);
  // Deleting every even number leaves the 2500 odd ones, so the smallest is 1.
  for (int i = 0; i < 5000; i += 2) list.Delete(i);
  EXPECT_EQ(list.Count(), 2500);
  EXPECT_EQ(list.PageNoAt(0), 1);
}

TEST(TZIDSortedPageListTest, TakeAllHandsOverInOrderAndLeavesTheListUsable) {
  TZIDDiskPageManager owner;
  TZIDSortedPageList list;
  auto fill = [&](int count) {
    for (int i = 0; i < count; ++i) {
      auto p = std::make_unique<TZIDPage>(owner);
      // The multiplier is coprime to 5, 300, 10 and 3 alike, so each fill adds the numbers 0 to
      // count-1 once. For count 3 the order is 0, 2, 1.
      p->SetPageNo((i * 7919) % count);
      list.Add(std::move(p));
    }
  };
  for (const int count : {5, 300}) {  // within and past the kept room
    fill(count);
    std::vector<PageNo> taken;
    list.TakeAll([&](std::unique_ptr<TZIDPage> page) {
      EXPECT_EQ(page->List(), nullptr);
      taken.push_back(page->GetPageNo());
    });
    ASSERT_EQ(taken.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) EXPECT_EQ(taken[i], i);
    EXPECT_TRUE(list.Empty());
    EXPECT_EQ(list.Find(0), nullptr);
    EXPECT_EQ(list.LeastRecentlyUsed(), nullptr);
  }
  // A take that fails half-way: the pages not handed over are freed, and
  // the list is empty and takes pages again.
  fill(10);
  int handed = 0;
  EXPECT_THROW(list.TakeAll([&](std::unique_ptr<TZIDPage>) {
    // The fourth hand-over throws, and the six pages never handed over must still be freed.
    if (++handed == 4) throw std::runtime_error("full");
  }),
               std::runtime_error);
  EXPECT_EQ(handed, 4);
  EXPECT_TRUE(list.Empty());
  fill(3);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.PageNoAt(2), 2);
}

}  // namespace
}  // namespace zid
