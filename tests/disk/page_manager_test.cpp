// The page cache: pins, private pages until commit, commit and rollback,
// type checks, the CloseState protocol and page versions.
#include <gtest/gtest.h>

#include <cstring>

#include "common/byte_order.h"
#include "common/exception.h"
#include "common/native_codes.h"
#include "disk/disk_page_manager.h"
#include "support/temp_dir.h"

namespace zid {
namespace {

using test::NativeCodeOf;

class PageManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.File("pm.zid");
    pm_ = std::make_unique<TZIDDiskPageManager>();
    pm_->CreateDatabaseFile(file_, TZIDPassword{});
  }
  // Closes and opens the file again in a new manager.
  void Reopen(bool multiUser = false) {
    pm_.reset();
    pm_ = std::make_unique<TZIDDiskPageManager>();
    bool mu = multiUser, repair = false, ro = false;
    pm_->OpenDatabaseFile(file_, TZIDPassword{}, mu, false, repair, ro);
  }
  PageNo AddCommitted(SessionID s, PageType type, const char* text) {
    PageNo n;
    {
      PagePin p = PagePin::Add(*pm_, s, type);
      std::strcpy(reinterpret_cast<char*>(p.Data()), text);
      n = p->GetPageNo();
    }
    pm_->Commit(s);
    return n;
  }
  std::string Text(SessionID s, PageNo n) {
    PagePin p = PagePin::Get(*pm_, s, n, true, kAnyPageType);
    return reinterpret_cast<const char*>(p.Data());
  }

  test::TempDir dir_;
  std::string file_;
  std::unique_ptr<TZIDDiskPageManager> pm_;
};

TEST_F(PageManagerTest, CommittedPagesSurviveReopen) {
  PageNo a = AddCommitted(0, kTableRecordPage, "alpha");
  PageNo b = AddCommitted(0, kTableIndexPage, "beta");
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 3);
  Reopen();
  EXPECT_EQ(Text(0, a), "alpha");
  EXPECT_EQ(Text(0, b), "beta");
  EXPECT_EQ(pm_->Header().ChangeCount, 2);
  EXPECT_EQ(pm_->Header().CloseState, kCloseStateConsistent);
}

TEST_F(PageManagerTest, PinsBelongToOneSession) {
  PageNo n = AddCommitted(0, kTableRecordPage, "x");
  TZIDPage* a = pm_->GetPage(1, n, true, kTableRecordPage);
  EXPECT_EQ(pm_->GetPage(1, n, true, kAnyPageType), a);  // same session: pin count
  EXPECT_EQ(a->UseCount(), 2);
  try {
    pm_->GetPage(2, n, true, kAnyPageType);
    FAIL();
  } catch (const EZIDException& e) {
    EXPECT_EQ(e.Message(), "Page is used by other session - Native error: 20090");
  }
  pm_->ReleasePage(a);
  pm_->ReleasePage(a);
  EXPECT_EQ(pm_->GetPage(2, n, true, kAnyPageType), a);
  pm_->ReleasePage(a);
  EXPECT_EQ(test::NativeCodeOf([&] { pm_->GetPage(-1, n, true, kAnyPageType); }), kNativeInvalidSessionId);
}

TEST_F(PageManagerTest, ChangesStayPrivateUntilCommit) {
  PageNo n = AddCommitted(0, kTableRecordPage, "old");
  {
    PagePin p = PagePin::Get(*pm_, 1, n, true, kTableRecordPage);
    std::strcpy(reinterpret_cast<char*>(p.Data()), "new");
    p.MarkDirty();
  }
  EXPECT_EQ(Text(1, n), "new");
  EXPECT_EQ(Text(2, n), "old");  // read from the file
  pm_->Commit(1);
  EXPECT_EQ(Text(2, n), "new");
  // The committed page replaced the object session 2 had read.
  EXPECT_EQ(pm_->SharedCache().Count(), 1);
  Reopen();
  EXPECT_EQ(Text(2, n), "new");
}

TEST_F(PageManagerTest, ACommittedPageSupersedesAnObjectStillPinned) {
  PageNo n = AddCommitted(0, kTableRecordPage, "old");
  {
    PagePin p = PagePin::Get(*pm_, 1, n, true, kTableRecordPage);
    std::strcpy(reinterpret_cast<char*>(p.Data()), "new");
    p.MarkDirty();
  }
  PagePin held = PagePin::Get(*pm_, 2, n, true, kTableRecordPage);
  pm_->Commit(1);
  EXPECT_STREQ(reinterpret_cast<char*>(held.Data()), "old");  // untouched under its holder
  held.Release();
  EXPECT_EQ(Text(2, n), "new");
  EXPECT_EQ(pm_->SharedCache().Count(), 1);
}

TEST_F(PageManagerTest, CommitWithPinnedPagesWritesNothing) {
  PageNo n = AddCommitted(0, kTableRecordPage, "x");
  std::int32_t changes = pm_->Header().ChangeCount;
  PagePin added = PagePin::Add(*pm_, 0, kTableRecordPage);
  added.Release();
  PagePin pinned = PagePin::Get(*pm_, 0, n, true, kTableRecordPage);
  EXPECT_EQ(test::NativeCodeOf([&] { pm_->Commit(0); }), kNativeSessionPagesHeld);
  pm_->ReadHeader();
  EXPECT_EQ(pm_->Header().ChangeCount, changes);
  EXPECT_EQ(pm_->Header().CloseState, kCloseStateConsistent);
  pinned.Release();
  pm_->Commit(0);
  pm_->ReadHeader();
  EXPECT_EQ(pm_->Header().ChangeCount, changes + 1);
  // A commit with nothing to write leaves the counter alone.
  pm_->Commit(0);
  pm_->ReadHeader();
  EXPECT_EQ(pm_->Header().ChangeCount, changes + 1);
}

TEST_F(PageManagerTest, RollbackReturnsAllocationsAndKeepsFreedPages) {
  PageNo kept = AddCommitted(0, kTableRecordPage, "kept");
  std::int32_t lastUsed = pm_->Header().LastUsedPageNo;
  std::vector<PageNo> added;
  for (int i = 0; i < 10; ++i) {  // grows the file past its first 6 pages
    PagePin p = PagePin::Add(*pm_, 0, kTableRecordPage);
    added.push_back(p->GetPageNo());
  }
  pm_->MarkPageFreed(0, kept);
  pm_->Rollback(0);
  pm_->ReadHeader();
  EXPECT_EQ(pm_->Header().LastUsedPageNo, lastUsed);
  EXPECT_EQ(Text(0, kept), "kept");
  // The same numbers come back, in the same order.
  for (PageNo n : added) {
    PagePin p = PagePin::Add(*pm_, 0, kTableRecordPage);
    EXPECT_EQ(p->GetPageNo(), n);
  }
  pm_->Rollback(0);
  // Freeing and committing does free the page.
  pm_->MarkPageFreed(0, kept);
  pm_->Commit(0);
  PagePin again = PagePin::Add(*pm_, 0, kTableRecordPage);
  EXPECT_EQ(again->GetPageNo(), kept);
}

TEST_F(PageManagerTest, FreedPageCarriesTheFreedVersionOnDisk) {
  PageNo n = AddCommitted(0, kTableRecordPage, "gone");
  PageNo later = AddCommitted(0, kTableRecordPage, "stays");
  pm_->MarkPageFreed(0, n);
  pm_->Commit(0);
  std::uint8_t v[4];
  pm_->ReadPagePart(v, n, 4, 4);
  EXPECT_EQ(LoadLE<std::int32_t>(v), kFreedPageVersion);
  EXPECT_EQ(pm_->SharedCache().Find(n), nullptr);
  EXPECT_EQ(Text(0, later), "stays");
}

TEST_F(PageManagerTest, MapPagesAreRefused) {
  for (PageNo n : {0, 1}) {
    try {
      pm_->GetPage(0, n, true, kAnyPageType);
      FAIL();
    } catch (const EZIDException& e) {
      EXPECT_EQ(e.Message(), "Cannot delete PFS or EAM page. PageNo=" + std::to_string(n) + " - Native error: 30434");
    }
    EXPECT_EQ(test::NativeCodeOf([&] { pm_->MarkPageFreed(0, n); }), kNativeDeleteMapPage);
  }
}

TEST_F(PageManagerTest, TypeCheckAndAFailedPageIsNotServedAgain) {
  PageNo n = AddCommitted(0, kTableIndexPage, "idx");
  Reopen();  // empty cache
  try {
    pm_->GetPage(0, n, true, kTableRecordPage);
    FAIL();
  } catch (const EZIDException& e) {
    EXPECT_EQ(e.Message(),
              "Invalid page type. Possible data corruption. Expecting type 10, but found 12 - "
              "Native error: 20153");
  }
  EXPECT_EQ(pm_->SharedCache().Find(n), nullptr);
  EXPECT_EQ(Text(0, n), "idx");  // 255 accepts any type
  // A page past the end of the file cannot be read.
  EXPECT_EQ(test::NativeCodeOf([&] { pm_->GetPage(0, 500, true, kAnyPageType); }), kNativePageRead);
  EXPECT_EQ(pm_->SharedCache().Find(500), nullptr);
}

TEST_F(PageManagerTest, VersionsCountWritesAndWrap) {
  EXPECT_EQ(NextPageVersion(0), 1);
  EXPECT_EQ(NextPageVersion(2147483643), 2147483644);
  EXPECT_EQ(NextPageVersion(2147483644), 0);
  EXPECT_EQ(NextPageVersion(kFreedPageVersion), 0);

  PageNo n;
  std::int32_t start;
  {
    PagePin p = PagePin::Add(*pm_, 0, kTableRecordPage);
    n = p->GetPageNo();
    start = p->PageVersion();
    EXPECT_GE(start, 0);
    EXPECT_LT(start, 1073741823);
  }
  pm_->Commit(0);
  auto stored = [&] {
    std::uint8_t v[4];
    pm_->ReadPagePart(v, n, 4, 4);
    return LoadLE<std::int32_t>(v);
  };
  EXPECT_EQ(stored(), start + 1);
  // Written 2147483645 - v times after value v it is 0 again.
  {
    PagePin p = PagePin::Get(*pm_, 0, n, true, kAnyPageType);
    p->SetPageVersion(2147483643);
    p.MarkDirty();
  }
  pm_->Commit(0);
  EXPECT_EQ(stored(), 2147483644);
  {
    PagePin p = PagePin::Get(*pm_, 0, n, true, kAnyPageType);
    p.MarkDirty();
  }
  pm_->Commit(0);
  EXPECT_EQ(stored(), 0);
}

TEST_F(PageManagerTest, CacheEvictsRecordPagesBeforeIndexPagesUpToTheirShare) {
  std::vector<PageNo> index, records;
  for (int i = 0; i < 6; ++i) index.push_back(AddCommitted(0, kTableIndexPage, "i"));
  for (int i = 0; i < 6; ++i) records.push_back(AddCommitted(0, kTableRecordPage, "r"));
  Reopen();
  pm_->SetCacheCapacity(4);  // index pages may fill 3 of the 4
  const TZIDSortedPageList& cache = pm_->SharedCache();
  for (int i = 0; i < 2; ++i) Text(0, index[i]);
  for (PageNo n : records) Text(0, n);  // read after the index pages, evicted first
  EXPECT_EQ(cache.Count(), 4);
  EXPECT_NE(cache.Find(index[0]), nullptr);
  EXPECT_NE(cache.Find(index[1]), nullptr);
  EXPECT_NE(cache.Find(records[5]), nullptr);
  EXPECT_EQ(cache.Find(records[3]), nullptr);
  // Beyond their share the least recently used index page goes.
  for (int i = 2; i < 6; ++i) Text(0, index[i]);
  EXPECT_EQ(cache.Count(), 4);
  EXPECT_EQ(cache.Find(index[0]), nullptr);
  EXPECT_EQ(cache.Find(index[2]), nullptr);
  EXPECT_NE(cache.Find(index[5]), nullptr);
  EXPECT_EQ(cache.RetainedCount(), 3);
}

TEST_F(PageManagerTest, CacheKeepsAtMostItsCapacityAndNeverEvictsPinnedPages) {
  std::vector<PageNo> pages;
  for (int i = 0; i < 6; ++i) pages.push_back(AddCommitted(0, kTableRecordPage, "p"));
  Reopen();
  pm_->SetCacheCapacity(3);
  PagePin pinned = PagePin::Get(*pm_, 0, pages[0], true, kAnyPageType);
  for (PageNo n : pages) Text(0, n);
  EXPECT_LE(pm_->SharedCache().Count(), 4);  // 3 + the pinned one at most
  EXPECT_NE(pm_->SharedCache().Find(pages[0]), nullptr);
  EXPECT_NE(pm_->SharedCache().Find(pages[5]), nullptr);  // the most recent stays
  pinned.Release();
  EXPECT_LE(pm_->SharedCache().Count(), 3);
  // Committed pages enter the cache only while it has room.
  pm_->SetCacheCapacity(0);
  for (int i = 0; i < 3; ++i) {
    PagePin p = PagePin::Get(*pm_, 0, pages[i], true, kAnyPageType);
    p.MarkDirty();
  }
  pm_->Commit(0);
  EXPECT_EQ(pm_->SharedCache().Find(pages[1]), nullptr);
}

TEST_F(PageManagerTest, FreshBufferAndGrowing) {
  TZIDPage bare(*pm_);
  EXPECT_EQ(test::NativeCodeOf([&] { bare.GrowBuffer(8192); }), kNativePageBufferNil);
  bare.AllocateBuffer();
  EXPECT_EQ(std::memcmp(bare.Buffer(), "ZIDP", 4), 0);
  EXPECT_EQ(bare.PageVersion(), 0);
  EXPECT_EQ(bare.GetPageType(), kUnknownPage);
  EXPECT_EQ(bare.LinkPageNo(), -1);
  EXPECT_EQ(bare.OwnerTableID(), -1);
  EXPECT_EQ(bare.DataSize(), 4056);
  EXPECT_EQ(test::NativeCodeOf([&] { bare.GrowBuffer(4095); }), kNativeInvalidPageModification);
  bare.Data()[4055] = 0x5A;
  bare.GrowBuffer(8192);
  EXPECT_EQ(bare.BufferSize(), 8192u);
  EXPECT_EQ(bare.Data()[4055], 0x5A);
  EXPECT_EQ(bare.Buffer()[8191], 0);
}

TEST_F(PageManagerTest, UncommittedPagesBlockFreeingTheCache) {
  PagePin p = PagePin::Add(*pm_, 3, kTableRecordPage);
  p.Release();
  EXPECT_TRUE(pm_->HasUncommittedPages(3));
  EXPECT_EQ(test::NativeCodeOf([&] { pm_->FreeAllPages(); }), kNativeFreeUncommittedPages);
  pm_->Rollback(3);
  pm_->FreeAllPages();
  EXPECT_EQ(pm_->SharedCache().Count(), 0);
}

// Two managers on one file stand for two processes in multi-user mode: a
// page cached by one is re-read when the other changed it, unless the table
// stamp shows it is current.
TEST_F(PageManagerTest, MultiUserCacheCoherence) {
  PageNo n = AddCommitted(0, kTableRecordPage, "one");
  pm_.reset();
  TZIDDiskPageManager a, b;
  for (TZIDDiskPageManager* m : {&a, &b}) {
    bool mu = true, repair = false, ro = false;
    m->OpenDatabaseFile(file_, TZIDPassword{}, mu, false, repair, ro);
    ASSERT_TRUE(m->MultiUser());
  }
  auto text = [&](TZIDDiskPageManager& m, bool check) {
    PagePin p = PagePin::Get(m, 0, n, check, kAnyPageType);
    return std::string(reinterpret_cast<const char*>(p.Data()));
  };
  auto write = [&](TZIDDiskPageManager& m, const char* t) {
    {
      PagePin p = PagePin::Get(m, 0, n, true, kAnyPageType);
      std::strcpy(reinterpret_cast<char*>(p.Data()), t);
      p.MarkDirty();
    }
    m.Commit(0);
  };
  EXPECT_EQ(text(a, true), "one");
  write(b, "two");
  EXPECT_EQ(text(a, false), "one");  // no check: the cached page
  EXPECT_EQ(text(a, true), "two");   // changed on disk: read again

  // Session 0 of a holds a read lock on table 7 with a known stamp: pages
  // noted under that stamp are taken as current without a look at the file.
  TZIDDiskTablePagesCacheManager& reg = a.TablePagesCache();
  reg.AddReadLock(0, 7);
  reg.SetStamp(0, 7, 41);
  reg.PushCurrentTable(0, 7);
  EXPECT_EQ(text(a, true), "two");  // noted current under stamp 41
  write(b, "three");
  EXPECT_EQ(text(a, true), "two");
  reg.ReleaseReadLock(0, 7);  // no lock: the stamp is forgotten
  EXPECT_FALSE(reg.IsStampKnown(0, 7));
  EXPECT_EQ(text(a, true), "three");
  reg.RemoveCurrentTable(0, 7);

  // A stamp read with no lock held (a change inside a transaction reads the
  // counters under kind 3 alone) is not kept: the next read lock takes the
  // stamp it reads itself, and pages noted under the old one are checked.
  reg.SetStamp(0, 7, 41);
  EXPECT_FALSE(reg.IsStampKnown(0, 7));
  reg.AddReadLock(0, 7);
  reg.SetStamp(0, 7, 42);
  std::int32_t stamp = 0;
  reg.PushCurrentTable(0, 7);
  ASSERT_TRUE(reg.CurrentTableStamp(0, &stamp));
  EXPECT_EQ(stamp, 42);
  reg.RemoveCurrentTable(0, 7);
  reg.ReleaseReadLock(0, 7);
}

}  // namespace
}  // namespace zid
