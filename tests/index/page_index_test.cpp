// Page indexes over record and BLOB pages: counters, room, record numbers,
// and the errors a table's managers rely on.
#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "common/exception.h"
#include "common/native_codes.h"
#include "index/blob_page_index.h"
#include "index/btree_page.h"
#include "index/record_page_index.h"
#include "index_fixture.h"

namespace zid::test {
namespace {

class PageIndexTest : public IndexFixture {
 protected:
  // (page, counter) of every entry, in order.
  std::vector<std::pair<int32_t, int>> Entries(TZIDBTreePageIndex& index) {
    std::vector<std::pair<int32_t, int>> out;
    // The callback returns true for every entry so that the whole index is collected.
    index.ForEach(kSession, [&](int32_t page, uint16_t counter) {
      out.emplace_back(page, counter);
      return true;
    });
    return out;
  }
  template <typename F>
  void ExpectError(F&& call, int code, const std::string& message) {
    try {
      call();
      FAIL() << message;
    } catch (const EZIDException& e) {
      EXPECT_EQ(e.NativeCode(), code);
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
};

// Create makes a root page that is also a leaf with no entries and 4-byte keys, so no page can
// offer room yet.
TEST_F(PageIndexTest, NewIndexIsAnEmptyRootLeafWithNoRoom) {
  CreateDatabase();
  TZIDBTreeRecordPageIndex records(Pages());
  records.RecordsPerPage = 10;
  records.Create(kSession);
  ASSERT_NE(records.RootPageNo(), -1);
  {
    TZIDPageKeyRef keys;
    // The page is opened with the page index key layout and released at the end of the block,
    // before the index is used again.
    TZIDBTreePagePtr root = TZIDBTreePage::Open(Pages(), keys, kSession, records.RootPageNo());
    EXPECT_TRUE(root->IsRoot() && root->IsLeaf());
    EXPECT_EQ(root->EntryCount(), 0);
    EXPECT_EQ(root->KeySize(), 4);
  }
  EXPECT_EQ(records.FindPageWithRoom(kSession), -1);
  EXPECT_EQ(records.FirstPage(kSession), -1);
  TZIDBTreeBlobPageIndex blobs(Pages());
  blobs.Create(kSession);
  EXPECT_EQ(blobs.FindPageWithRoom(kSession, 1), -1);
}

// With two records per page, two single adds fill page 10 and FindPageWithRoom returns -1; the
// third add throws and leaves the counter at 2.
TEST_F(PageIndexTest, AddingToAFullRecordPageRaisesAndChangesNothing) {
  CreateDatabase();
  TZIDBTreeRecordPageIndex records(Pages());
  records.RecordsPerPage = 2;
  records.Create(kSession);
  records.AddRecords(kSession, 10, 1);
  EXPECT_EQ(records.FindPageWithRoom(kSession), 10);
  records.AddRecords(kSession, 10, 1);
  EXPECT_EQ(records.FindPageWithRoom(kSession), -1);
  ExpectError([&] { records.AddRecords(kSession, 10, 1); }, kNativePageIndexPageFull,
              "Cannot add data item to page. Page is full - Native error: 20106");
  EXPECT_EQ(Entries(records), (std::vector<std::pair<int32_t, int>>{{10, 2}}));
}

// A page whose data area is 4056 bytes with 3000 bytes used has room for
// 1053 more bytes, not 1054.
TEST_F(PageIndexTest, BlobRoomStopsTwoBytesShortOfThePageData) {
  // With 4096-byte pages the data area is 4056 bytes, so 3000 + 1053 = 4053 used bytes is allowed
  // while 3000 + 1054 = 4054 is not.
  CreateDatabase(4096);
  ASSERT_EQ(PageDataSize(), 4056);
  TZIDBTreeBlobPageIndex blobs(Pages());
  blobs.Create(kSession);
  blobs.AddBytes(kSession, 7, 3000);
  EXPECT_EQ(blobs.FindPageWithRoom(kSession, 1053), 7);
  EXPECT_EQ(blobs.FindPageWithRoom(kSession, 1054), -1);
  // The refused add leaves the counter unchanged at 3000.
  EXPECT_THROW(blobs.AddBytes(kSession, 7, 1054), EZIDException);
  EXPECT_EQ(blobs.UsedBytes(kSession, 7), 3000);
  blobs.AddBytes(kSession, 7, 1053);
  EXPECT_EQ(blobs.UsedBytes(kSession, 7), 4053);
  // A page that has no entry reports -1 used bytes.
  EXPECT_EQ(blobs.UsedBytes(kSession, 8), -1);

  blobs.RemoveBytes(kSession, 7, 4000);
  EXPECT_EQ(blobs.UsedBytes(kSession, 7), 53);
  // Taking off more than the page holds is refused rather than wrapping.
  EXPECT_THROW(blobs.RemoveBytes(kSession, 7, 54), EZIDException);
  // Removing the last 53 bytes takes page 7 out of the index, so it then reports -1 and the index
  // has no entries.
  blobs.RemoveBytes(kSession, 7, 53);
  EXPECT_EQ(blobs.UsedBytes(kSession, 7), -1);
  EXPECT_TRUE(Entries(blobs).empty());
}

// Record numbers run across the pages in page order: page 10 holds records 0 to 4, page 12 holds 5
// to 11 and page 15 holds 12 to 14, so record 11 is offset 6 on page 12 and record 15 equals the
// total and is refused.
TEST_F(PageIndexTest, RecordNumbersMapToPagesAndBack) {
  CreateDatabase();
  TZIDBTreeRecordPageIndex records(Pages());
  records.RecordsPerPage = 20;
  records.Create(kSession);
  records.AddRecords(kSession, 15, 3);
  records.AddRecords(kSession, 10, 5);
  records.AddRecords(kSession, 12, 7);
  int32_t offset = -1;
  EXPECT_EQ(records.PageOfRecordNo(kSession, 11, offset), 12);
  EXPECT_EQ(offset, 6);
  EXPECT_EQ(records.PageOfRecordNo(kSession, 0, offset), 10);
  EXPECT_EQ(offset, 0);
  EXPECT_EQ(records.PageOfRecordNo(kSession, 14, offset), 15);
  EXPECT_EQ(offset, 2);
  ExpectError([&] { records.PageOfRecordNo(kSession, 15, offset); }, kNativePageIndexRecNoTooLarge,
              "Cannot set RecNo greater than RecordCount - Native error: 20113");
  // The first record number of page 15 is 12, and for page 12 the offset 2 is added to its first
  // number 5, giving 7; page 11 is not in the index and raises.
  EXPECT_EQ(records.FirstRecordNoOfPage(kSession, 15, 0), 12);
  EXPECT_EQ(records.FirstRecordNoOfPage(kSession, 12, 2), 7);
  EXPECT_THROW(records.FirstRecordNoOfPage(kSession, 11, 0), EZIDException);

  // CheckTotal compares the sum of all counters, 15, with the count passed in.
  records.CheckTotal(kSession, 15);
  ExpectError([&] { records.CheckTotal(kSession, 16); }, kNativePageIndexCheckTotal,
              "Invalid table RecordPageIndex or MostUpdated. RecordPageIndex.RecordCount=15, "
              "MostUpdated.RecordCount=16 - Native error: 20292");

  // A page set to no records leaves the index.
  records.SetRecordCount(kSession, 12, 0);
  EXPECT_EQ(Entries(records), (std::vector<std::pair<int32_t, int>>{{10, 5}, {15, 3}}));
  EXPECT_EQ(records.NextPage(kSession, 10), 15);
  EXPECT_EQ(records.NextPage(kSession, 15), -1);
  EXPECT_EQ(records.PriorPage(kSession, 15), 10);
  EXPECT_EQ(records.PriorPage(kSession, 10), -1);
  EXPECT_EQ(records.FirstPage(kSession), 10);
  EXPECT_EQ(records.LastPage(kSession), 15);
  // Stepping from a page that has no entry raises a different code for each direction.
  ExpectError([&] { records.NextPage(kSession, 12); }, kNativePageIndexNextAbsent,
              "Invalid page number - Native error: 20104");
  ExpectError([&] { records.PriorPage(kSession, 12); }, kNativePageIndexPrevAbsent,
              "Invalid page number - Native error: 20105");
}

// Before Create there is no tree, and RemoveBytes, First and Last raise their no-tree codes.
TEST_F(PageIndexTest, SubtractErrors) {
  CreateDatabase();
  TZIDBTreeBlobPageIndex blobs(Pages());
  ExpectError([&] { blobs.RemoveBytes(kSession, 3, 1); }, kNativePageIndexSubtractNoTree,
              "Invalid page number - Native error: 20110");
  TZIDKeyPath path;
  ExpectError([&] { blobs.First(kSession, path); }, kNativePageIndexFirstNoTree,
              "Index error: invalid page number - Native error: 20115");
  ExpectError([&] { blobs.Last(kSession, path); }, kNativePageIndexLastNoTree,
              "Index error: invalid page number - Native error: 20116");
  blobs.Create(kSession);
  // After Create the page has no entry, which gives a different code from the no-tree case.
  ExpectError([&] { blobs.RemoveBytes(kSession, 3, 1); }, kNativePageIndexSubtractAbsent,
              "Invalid page number - Native error: 20111");
  // Adding zero bytes creates an entry with a zero counter, so removing from it raises the
  // empty-page code rather than the absent-page code.
  blobs.AddBytes(kSession, 3, 0);
  ExpectError([&] { blobs.RemoveBytes(kSession, 3, 1); }, kNativePageIndexSubtractEmpty,
              "Index error: page is empty - Native error: 20112");
  TZIDKeyPath empty;
  ExpectError([&] { blobs.CounterAt(kSession, empty); }, kNativePageIndexCounterAtEmptyPath,
              "Index error: invalid position - Native error: 20107");
  ExpectError([&] { blobs.Next(kSession, empty); }, kNativePageIndexNextEmptyPath,
              "Index error: invalid position - Native error: 20099");
  ExpectError([&] { blobs.Prior(kSession, empty); }, kNativePageIndexPriorEmptyPath,
              "Index error: invalid position - Native error: 20101");
}

// Small pages give the index several leaves; room is looked for in the last
// leaf (backwards, never reaching its first entry) and then in the first
// leaf (forwards, never reaching its last entry) only.
TEST_F(PageIndexTest, RoomIsOfferedOnlyInTheFirstAndLastLeaves) {
  CreateDatabase(128);  // 11 page entries per leaf
  TZIDBTreeRecordPageIndex records(Pages());
  records.RecordsPerPage = 4;
  records.Create(kSession);
  // All 60 pages hold 4 records each, which is RecordsPerPage, so no page has room.
  for (int32_t p = 100; p < 160; ++p) records.AddRecords(kSession, p, 4);
  EXPECT_EQ(records.FindPageWithRoom(kSession), -1);

  // The key of every entry is collected leaf by leaf, following the leaf chain from the first
  // leaf.
  std::vector<std::vector<int32_t>> leaves;
  {
    TZIDKeyPath path;
    ASSERT_TRUE(records.First(kSession, path));
    TZIDPageKeyRef keys;
    int32_t leafNo = path.Last().PageNo;
    while (leafNo != -1) {
      TZIDBTreePagePtr leaf = TZIDBTreePage::Open(Pages(), keys, kSession, leafNo);
      leaves.emplace_back();
      for (uint32_t i = 0; i < leaf->EntryCount(); ++i) leaves.back().push_back(LoadLE<int32_t>(leaf->Key(i)));
      leafNo = leaf->NextPageNo();
    }
  }
  // Three leaves guarantee a middle one, and three entries in the last leaf make last[1] differ
  // from both of its ends.
  ASSERT_GE(leaves.size(), 3u);
  const std::vector<int32_t>& first = leaves.front();
  const std::vector<int32_t>& middle = leaves[1];
  const std::vector<int32_t>& last = leaves.back();
  ASSERT_GE(last.size(), 3u);

  struct Case {
    int32_t page;
    bool offered;
  };
  const Case cases[] = {
      {middle[1], false},     // a middle leaf is never looked at
      {last.front(), false},  // the last leaf's first entry is not examined
      {first.back(), false},  // nor the first leaf's last
      {first.front(), true}, {last[1], true}, {last.back(), true},
  };
  for (const Case& c : cases) {
    // Each case frees one record on one page and then fills it again, so the cases do not affect
    // each other.
    records.SetRecordCount(kSession, c.page, 3);
    EXPECT_EQ(records.FindPageWithRoom(kSession), c.offered ? c.page : -1) << c.page;
    records.SetRecordCount(kSession, c.page, 4);
  }
  // With room in both end leaves the last leaf wins, from its end.
  records.SetRecordCount(kSession, first.front(), 1);
  records.SetRecordCount(kSession, last[1], 3);
  records.SetRecordCount(kSession, last[2], 3);
  EXPECT_EQ(records.FindPageWithRoom(kSession), last[2]);
}

// Every counter of a tree several levels deep (separators equal to the
// page numbers looked for among them) raised, lowered and emptied in place.
TEST_F(PageIndexTest, EveryCounterOfADeepIndexChangesInPlace) {
  // Starting with one record, page 4 ends with 1 + 5 = 6, then is set to 4 % 5 + 1 = 5; page 6
  // reaches 1 + 7 = 8 and is then emptied because 6 % 3 == 0. The map tracks the counters the
  // index should hold.
  CreateDatabase(128);
  TZIDBTreeRecordPageIndex records(Pages());
  records.RecordsPerPage = 100;
  records.Create(kSession);
  std::map<int32_t, int> model;
  for (int32_t p = 0; p < 600; p += 2) {
    records.AddRecords(kSession, p, 1);
    model[p] = 1;
  }
  for (int32_t p = 0; p < 600; p += 2) {
    records.AddRecords(kSession, p, p % 7 + 1);
    model[p] += p % 7 + 1;
  }
  for (int32_t p = 0; p < 600; p += 2) {
    const int left = p % 3 == 0 ? 0 : p % 5 + 1;
    records.SetRecordCount(kSession, p, left);
    if (left == 0) model.erase(p);
    else model[p] = left;
  }
  const std::vector<std::pair<int32_t, int>> expected(model.begin(), model.end());
  EXPECT_EQ(Entries(records), expected);
  // Page 0 was emptied (0 % 3 == 0), so SetRecordCount on it raises the absent-page code instead
  // of adding an entry.
  ExpectError([&] { records.SetRecordCount(kSession, 0, 1); }, kNativePageIndexSubtractAbsent,
              "Invalid page number - Native error: 20111");  // emptied: no entry now
}

TEST_F(PageIndexTest, EmptyDropAndReadBack) {
  CreateDatabase(128);
  TZIDBTreeRecordPageIndex records(Pages());
  records.RecordsPerPage = 100;
  records.Create(kSession);
  for (int32_t p = 0; p < 300; p += 3) records.AddRecords(kSession, p, p % 50 + 1);
  const auto before = Entries(records);
  // Only the root page number is needed to reach the tree again after the file is reopened.
  const int32_t root = records.RootPageNo();
  Reopen();
  TZIDBTreeRecordPageIndex reopened(Pages());
  reopened.RecordsPerPage = 100;
  // SetRoot attaches the new index object to the existing tree without creating one, and it must
  // read back the same entries.
  reopened.SetRoot(root);
  EXPECT_EQ(Entries(reopened), before);

  // Empty removes every entry but keeps the root page, so the index can be filled again; Drop then
  // leaves no root at all.
  reopened.Empty(kSession);
  EXPECT_EQ(reopened.RootPageNo(), root);
  EXPECT_TRUE(Entries(reopened).empty());
  reopened.AddRecords(kSession, 5, 1);
  EXPECT_EQ(reopened.FirstPage(kSession), 5);
  reopened.Drop(kSession);
  EXPECT_EQ(reopened.RootPageNo(), -1);
  Commit();
}

TEST_F(PageIndexTest, LoopingLeafChainRaisesInsteadOfWalkingForever) {
  CreateDatabase(128);
  TZIDBTreeRecordPageIndex records(Pages());
  records.RecordsPerPage = 100;
  records.Create(kSession);
  // With 128-byte pages, 60 entries cannot fit in one leaf, which the assertion below checks.
  for (int32_t p = 0; p < 60; ++p) records.AddRecords(kSession, p, 1);
  TZIDKeyPath first, last;
  ASSERT_TRUE(records.First(kSession, first));
  ASSERT_TRUE(records.Last(kSession, last));
  ASSERT_NE(first.Last().PageNo, last.Last().PageNo);
  {
    TZIDPageKeyRef keys;
    TZIDBTreePagePtr leaf = TZIDBTreePage::Open(Pages(), keys, kSession, last.Last().PageNo);
    // The last leaf is linked back to the first, so following the leaf chain would cycle forever;
    // the page is flagged as changed.
    leaf->SetNextPageNo(first.Last().PageNo);
    leaf->MarkModified();
  }
  // CheckTotal walks the leaf chain and must raise on the cycle instead of looping.
  EXPECT_THROW(records.CheckTotal(kSession, 60), EZIDException);
}

}  // namespace
}  // namespace zid::test
