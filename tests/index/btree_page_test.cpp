// The index page format on real database pages: headers, entry moves and
// the capacity rules.
#include "index/btree_page.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/exception.h"
#include "common/native_codes.h"
#include "index/btree_controller.h"
#include "index_fixture.h"

namespace zid::test {
namespace {

class BTreePageTest : public IndexFixture {};

TEST_F(BTreePageTest, FreshTreeIsOneEmptyRootLeaf) {
  CreateDatabase();
  IntKeyRef keys(10);
  TZIDBTree tree(Pages(), keys, kStepErrors);
  const int32_t root = tree.CreateRoot(kSession);
  TZIDBTreePagePtr page = Open(tree, root);
  EXPECT_TRUE(page->IsRoot());
  EXPECT_TRUE(page->IsLeaf());
  EXPECT_EQ(page->FormatFlag(), 1);
  EXPECT_EQ(page->PrevPageNo(), -1);
  EXPECT_EQ(page->NextPageNo(), -1);
  EXPECT_EQ(page->EntryCount(), 0);
  EXPECT_EQ(page->KeySize(), 10);
  EXPECT_EQ(page->HasEntryExtra(), 0);
  EXPECT_EQ(page->ExtraHeaderSize(), 0);
}

// D = 4000, 10-byte keys, 6-byte record references: leaf entries are 16
// bytes, node entries 14; 248 leaf entries fill the page.
TEST_F(BTreePageTest, CapacityAtFourThousandBytes) {
  CreateDatabase(4040);
  ASSERT_EQ(PageDataSize(), 4000);
  IntKeyRef keys(10);
  TZIDBTreePagePtr page = TZIDBTreePage::Create(Pages(), keys, kSession);
  page->SetEmptyRootHeader();
  EXPECT_EQ(page->EntrySize(), 16u);
  EXPECT_EQ(page->HeaderSize(), 18u);
  const Rid r = MakeRid(1, 1);
  for (int i = 0; i < 248; ++i) page->InsertAt(static_cast<uint32_t>(i), keys.Key(i).Data(), r.data());
  EXPECT_FALSE(page->HasRoom());                        // 249 * 16 + 18 = 4002 > 4000
  EXPECT_FALSE(page->IsOverfull());                     // 248 * 16 + 18 = 3986
  page->InsertAt(248, keys.Key(248).Data(), r.data());  // into the grown buffer
  EXPECT_TRUE(page->IsOverfull());
  EXPECT_EQ(page->EntryCount(), 249);
  EXPECT_EQ(LoadLE<int32_t>(page->Key(248)), 248);
  EXPECT_EQ(LoadLE<int32_t>(page->Key(0)), 0);
  page->SetIsLeaf(false);
  EXPECT_EQ(page->EntrySize(), 14u);
}

// With a 14-byte extra header (H = 32) and 16-byte entries, half the space
// below the header is exactly 124 entries and the whole of it 248.
TEST_F(BTreePageTest, UnderfullAndMergeBoundariesAreStrict) {
  CreateDatabase(4040);
  IntKeyRef keys(10);
  TZIDBTreePagePtr a = TZIDBTreePage::Create(Pages(), keys, kSession);
  TZIDBTreePagePtr b = TZIDBTreePage::Create(Pages(), keys, kSession);
  for (TZIDBTreePage* p : {a.get(), b.get()}) {
    p->SetEmptyRootHeader();
    p->SetIsRoot(false);
    p->SetExtraHeaderSize(14);
  }
  ASSERT_EQ(a->HeaderSize(), 32u);
  const Rid r = MakeRid(1, 1);
  auto fill = [&](TZIDBTreePage& p, int n) {
    while (p.EntryCount() > n) p.RemoveAt(0);
    while (p.EntryCount() < n) p.InsertAt(p.EntryCount(), keys.Key(p.EntryCount()).Data(), r.data());
  };
  struct Case {
    int n;
    bool underfull;
  };
  for (const Case c : {Case{124, false}, Case{123, true}, Case{125, false}, Case{0, true}}) {
    fill(*a, c.n);
    EXPECT_EQ(a->IsUnderfull(), c.underfull) << c.n;
  }
  struct FitCase {
    int n1, n2;
    bool fits;
  };
  for (const FitCase c :
       {FitCase{124, 124, false}, FitCase{124, 123, true}, FitCase{200, 48, false}, FitCase{0, 248, true}}) {
    fill(*a, c.n1);
    fill(*b, c.n2);
    EXPECT_EQ(a->FitsInto(*b), c.fits) << c.n1 << "+" << c.n2;
  }
}

TEST_F(BTreePageTest, EntryMovesKeepOrder) {
  CreateDatabase();
  IntKeyRef keys(4);
  TZIDBTreePagePtr page = TZIDBTreePage::Create(Pages(), keys, kSession);
  page->SetEmptyRootHeader();
  auto keysOf = [&](TZIDBTreePage& p) {
    std::vector<int32_t> out;
    for (uint32_t i = 0; i < p.EntryCount(); ++i) out.push_back(LoadLE<int32_t>(p.Key(i)));
    return out;
  };
  const Rid r = MakeRid(3, 4);
  page->InsertAt(0, keys.Key(20).Data(), r.data());
  page->InsertAt(1, keys.Key(30).Data(), r.data());  // at n: appends
  page->InsertAt(0, keys.Key(10).Data(), r.data());  // at 0: shifts all
  EXPECT_EQ(keysOf(*page), (std::vector<int32_t>{10, 20, 30}));
  EXPECT_EQ(std::memcmp(page->Ref(2), r.data(), 6), 0);

  TZIDBTreePagePtr other = TZIDBTreePage::Create(Pages(), keys, kSession);
  other->CopyFrom(*page, 1, 2);
  EXPECT_EQ(keysOf(*other), (std::vector<int32_t>{20, 30}));
  EXPECT_TRUE(other->IsRoot());  // the header came along
  other->PrependFrom(*page, 0, 1);
  other->AppendFrom(*page, 0, 2);
  EXPECT_EQ(keysOf(*other), (std::vector<int32_t>{10, 20, 30, 10, 20}));
  other->RemoveAt(4);
  other->RemoveAt(0);
  EXPECT_EQ(keysOf(*other), (std::vector<int32_t>{20, 30, 10}));

  // A node's new first entry is inserted without a key: its key stays zero.
  other->SetIsLeaf(false);
  other->SetEntryCount(0);
  const uint8_t child[4] = {7, 0, 0, 0};
  other->InsertAt(0, keys.Key(55).Data(), child);
  other->InsertAt(0, nullptr, child);
  EXPECT_EQ(LoadLE<int32_t>(other->Key(0)), 0);
  EXPECT_EQ(other->ChildPageNo(0), 7);
}

TEST_F(BTreePageTest, RemovingFromAnEmptyPageRaises) {
  CreateDatabase();
  IntKeyRef keys(4);
  TZIDBTreePagePtr page = TZIDBTreePage::Create(Pages(), keys, kSession);
  page->SetEmptyRootHeader();
  try {
    page->RemoveAt(0);
    FAIL();
  } catch (const EZIDException& e) {
    EXPECT_EQ(e.NativeCode(), kNativeIndexPageEmpty);
    EXPECT_STREQ(e.what(), "Index error: page is empty - Native error: 20025");
  }
}

// Two entries must share a page, or a split could not keep pages within
// the page size: a longer key is refused before any page is written.
TEST_F(BTreePageTest, KeysTooLongForTwoEntriesAreRefused) {
  CreateDatabase(128);  // 88 data bytes: two entries of up to 35 bytes
  IntKeyRef fits(29), tooLong(30);
  TZIDBTree ok(Pages(), fits, kStepErrors);
  EXPECT_NO_THROW(ok.CreateRoot(kSession));
  TZIDBTree refused(Pages(), tooLong, kStepErrors);
  try {
    refused.CreateRoot(kSession);
    FAIL();
  } catch (const EZIDException& e) {
    EXPECT_EQ(e.NativeCode(), kNativeIndexKeyTooLong);
  }
}

TEST_F(BTreePageTest, PageWhoseHeaderOverrunsThePageIsRefused) {
  CreateDatabase();
  IntKeyRef keys(4);
  TZIDBTree tree(Pages(), keys, kStepErrors);
  const int32_t root = tree.CreateRoot(kSession);
  IntKeyRef wider(8);
  try {
    TZIDBTreePage::Open(Pages(), wider, kSession, root);
    FAIL();
  } catch (const EZIDException& e) {
    EXPECT_EQ(e.NativeCode(), kNativeIndexBadPage);
  }
  {
    TZIDBTreePagePtr page = Open(tree, root);
    page->SetEntryCount(60000);
    page->MarkModified();
  }
  EXPECT_THROW(Open(tree, root), EZIDException);
}

}  // namespace
}  // namespace zid::test
