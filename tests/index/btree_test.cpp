// B-tree search and maintenance on real database pages: split shapes,
// merges and separator repair, root collapse, searches, stepping, the
// integrity check, and a tree read back from the file.
#include "index/btree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>

#include "common/exception.h"
#include "common/native_codes.h"
#include "index/btree_controller.h"
#include "index/btree_page.h"
#include "index_fixture.h"

namespace zid::test {
namespace {

// 128-byte pages: 88 data bytes hold 7 leaf entries (4-byte key, 6-byte
// reference) or 8 node entries; a leaf of 3 or fewer entries and a node of
// 4 or fewer are underfull.
constexpr uint16_t kSmallPage = 128;

class BTreeTest : public IndexFixture {
 protected:
  void Build(uint16_t pageSize, int32_t keySize = 4) {
    CreateDatabase(pageSize);
    keys_ = std::make_unique<IntKeyRef>(keySize);
    tree_ = std::make_unique<TZIDBTree>(Pages(), *keys_, kStepErrors);
    tree_->CreateRoot(kSession);
  }
  void InsertRange(int32_t from, int32_t to) {
    for (int32_t k = from; k < to; ++k) Insert(*tree_, k, k, 0);
  }
  bool Remove(int32_t k) { return Delete(*tree_, k, k, 0); }
  int32_t Child(int32_t nodeNo, uint32_t i) { return Open(*tree_, nodeNo)->ChildPageNo(i); }
  int32_t KeyOf(int32_t pageNo, uint32_t i) { return LoadLE<int32_t>(Open(*tree_, pageNo)->Key(i)); }
  std::vector<int32_t> Keys() {
    std::vector<int32_t> out;
    for (const Entry& e : Walk(*tree_)) out.push_back(e.key);
    return out;
  }

  std::unique_ptr<IntKeyRef> keys_;
  std::unique_ptr<TZIDBTree> tree_;
};

TEST_F(BTreeTest, FirstInsertGoesIntoTheRootLeaf) {
  Build(4096);
  const TZIDKeyBuffer k = keys_->Key(42);
  const Rid r = MakeRid(3, 1);
  TZIDKeyPath path;
  tree_->Insert(kSession, k.Data(), r.data(), path);
  ASSERT_EQ(path.Count, 1);
  EXPECT_EQ(path.Level(0).PageNo, tree_->RootPageNo);
  EXPECT_EQ(path.Level(0).EntryNo, 0);
  EXPECT_EQ(path.Level(0).EntryCount, 1);
  EXPECT_EQ(Walk(*tree_), (std::vector<Entry>{{42, 3, 1}}));
}

TEST_F(BTreeTest, RootSplitKeepsTheRootPageAndHalvesTheLeaf) {
  Build(4040, 10);  // 248 leaf entries per page
  std::vector<int32_t> order(249);
  for (int32_t i = 0; i < 249; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  const int32_t root = tree_->RootPageNo;
  for (int32_t k : order) Insert(*tree_, k, k, 0);

  TZIDBTreePagePtr page = Open(*tree_, root);
  ASSERT_FALSE(page->IsLeaf());
  EXPECT_TRUE(page->IsRoot());
  ASSERT_EQ(page->EntryCount(), 2);
  EXPECT_EQ(LoadLE<int32_t>(page->Key(0)), 0);  // no separator: zero bytes
  EXPECT_EQ(LoadLE<int32_t>(page->Key(1)), 124);
  TZIDBTreePagePtr left = Open(*tree_, page->ChildPageNo(0));
  TZIDBTreePagePtr right = Open(*tree_, page->ChildPageNo(1));
  EXPECT_EQ(left->EntryCount(), 124);
  EXPECT_EQ(right->EntryCount(), 125);
  EXPECT_FALSE(left->IsRoot());
  EXPECT_TRUE(left->IsLeaf() && right->IsLeaf());
  EXPECT_EQ(left->PrevPageNo(), -1);
  EXPECT_EQ(left->NextPageNo(), right->GetPageNo());
  EXPECT_EQ(right->PrevPageNo(), left->GetPageNo());
  EXPECT_EQ(right->NextPageNo(), -1);
  EXPECT_EQ(tree_->RootPageNo, root);
  tree_->Check(kSession);
}

TEST_F(BTreeTest, AscendingInsertsLeaveLeavesHalfFull) {
  Build(kSmallPage);
  InsertRange(0, 200);
  const std::vector<int> counts = LeafCounts(*tree_);
  ASSERT_GT(counts.size(), 10u);
  for (size_t i = 0; i + 1 < counts.size(); ++i) EXPECT_EQ(counts[i], 4) << "leaf " << i;
  tree_->Check(kSession);
  std::vector<int32_t> expected(200);
  for (int32_t i = 0; i < 200; ++i) expected[i] = i;
  EXPECT_EQ(Keys(), expected);
}

TEST_F(BTreeTest, UnderfullLeafMergesIntoThePreviousPageFirst) {
  Build(kSmallPage);
  InsertRange(0, 12);  // leaves [0..3] [4..7] [8..11]
  ASSERT_EQ(LeafCounts(*tree_), (std::vector<int>{4, 4, 4}));
  const int32_t root = tree_->RootPageNo;
  const int32_t first = Child(root, 0), last = Child(root, 2);
  // Thin out both neighbours; at 3 entries neither can merge (7 entries
  // would fill a page exactly).
  ASSERT_TRUE(Remove(0));
  ASSERT_TRUE(Remove(8));
  ASSERT_EQ(LeafCounts(*tree_), (std::vector<int>{3, 4, 3}));
  // The middle leaf now fits into either neighbour and goes to the previous.
  ASSERT_TRUE(Remove(4));
  EXPECT_EQ(LeafCounts(*tree_), (std::vector<int>{6, 3}));
  EXPECT_EQ(Child(root, 0), first);
  EXPECT_EQ(Child(root, 1), last);
  EXPECT_EQ(Keys(), (std::vector<int32_t>{1, 2, 3, 5, 6, 7, 9, 10, 11}));
  tree_->Check(kSession);
}

// A leaf between two exactly full neighbours never fits into either while
// it holds anything; once empty it must still leave the tree, or walks
// would step onto an entry that is not there.
TEST_F(BTreeTest, EmptiedLeafLeavesTheTreeEvenBesideFullPages) {
  Build(kSmallPage);
  for (int32_t k = 0; k < 12; ++k) Insert(*tree_, k * 10, k, 0);  // three leaves of 4
  for (int32_t k : {1, 2, 3, 81, 82, 83}) Insert(*tree_, k, k, 0);
  ASSERT_EQ(LeafCounts(*tree_), (std::vector<int>{7, 4, 7}));  // 7 fill a page exactly
  for (int32_t k : {40, 50, 60, 70}) {
    ASSERT_TRUE(Delete(*tree_, k, k / 10, 0));
    tree_->Check(kSession);
  }
  EXPECT_EQ(LeafCounts(*tree_), (std::vector<int>{7, 7}));
  EXPECT_EQ(Keys(), (std::vector<int32_t>{0, 1, 2, 3, 10, 20, 30, 80, 81, 82, 83, 90, 100, 110}));
}

// Keys 0, 10, .., 990 inserted in order give leaves of four keys and
// parents of four or five leaves. The root's second child gets two more
// leaves (so it stays full enough), then its first leaf [160..190] is
// thinned until it fits behind [120..150], the last leaf of the root's
// first child.
TEST_F(BTreeTest, MergeAcrossParentsRepairsTheAncestorSeparator) {
  Build(kSmallPage);
  for (int32_t k = 0; k < 100; ++k) Insert(*tree_, k * 10, k, 0);
  for (int32_t k : {281, 282, 283, 284, 301, 302, 303, 304}) Insert(*tree_, k, k, 0);
  const int32_t root = tree_->RootPageNo;
  const int32_t parent = Child(root, 1);
  ASSERT_EQ(Open(*tree_, parent)->EntryCount(), 6);
  const int32_t leaf = Child(parent, 0);
  const int32_t prevLeaf = Open(*tree_, leaf)->PrevPageNo();
  ASSERT_EQ(KeyOf(leaf, 0), 160);
  ASSERT_EQ(KeyOf(prevLeaf, 0), 120);
  ASSERT_EQ(KeyOf(root, 1), 160);
  ASSERT_EQ(KeyOf(parent, 1), 200);

  ASSERT_TRUE(Delete(*tree_, 120, 12, 0));  // 3 left, too many to merge yet
  ASSERT_EQ(KeyOf(prevLeaf, 0), 130);
  ASSERT_TRUE(Delete(*tree_, 160, 16, 0));  // now it fits behind [130..150]
  EXPECT_NE(Child(parent, 0), leaf);
  EXPECT_EQ(Open(*tree_, prevLeaf)->EntryCount(), 6);
  EXPECT_EQ(KeyOf(prevLeaf, 3), 170);
  EXPECT_EQ(KeyOf(root, 1), 200);  // the separator now starts at [200..230]
  tree_->Check(kSession);
}

TEST_F(BTreeTest, DeletionsCollapseTheTreeIntoItsRootPage) {
  Build(kSmallPage);
  const int32_t root = tree_->RootPageNo;
  InsertRange(0, 120);
  ASSERT_FALSE(Open(*tree_, root)->IsLeaf());
  for (int32_t k = 0; k < 118; ++k) {
    ASSERT_TRUE(Remove(k));
    tree_->Check(kSession);
  }
  TZIDBTreePagePtr page = Open(*tree_, root);
  EXPECT_TRUE(page->IsRoot());
  EXPECT_TRUE(page->IsLeaf());
  EXPECT_EQ(page->PrevPageNo(), -1);
  EXPECT_EQ(page->NextPageNo(), -1);
  page.reset();
  EXPECT_EQ(tree_->RootPageNo, root);
  EXPECT_EQ(Keys(), (std::vector<int32_t>{118, 119}));
  EXPECT_FALSE(Remove(5));
}

TEST_F(BTreeTest, EqualKeysOrderByRecordReference) {
  Build(4096);
  Insert(*tree_, 5, 7, 3);
  Insert(*tree_, 5, 7, 2);
  Insert(*tree_, 5, 0, 0);
  Insert(*tree_, 5, -1, 0);
  Insert(*tree_, 4, 100, 0);
  EXPECT_EQ(Walk(*tree_), (std::vector<Entry>{{4, 100, 0}, {5, -1, 0}, {5, 0, 0}, {5, 7, 2}, {5, 7, 3}}));
  EXPECT_TRUE(Delete(*tree_, 5, 7, 2));
  EXPECT_FALSE(Delete(*tree_, 5, 7, 2));
  EXPECT_FALSE(Delete(*tree_, 6, 7, 3));
  EXPECT_EQ(Walk(*tree_), (std::vector<Entry>{{4, 100, 0}, {5, -1, 0}, {5, 0, 0}, {5, 7, 3}}));
}

// Every search kind, first and last, for every key around and inside the
// tree's range, against a sorted copy of the entries.
TEST_F(BTreeTest, SearchKindsMatchASortedList) {
  Build(kSmallPage);
  std::vector<Entry> model;
  std::mt19937 rng(3);
  for (int i = 0; i < 150; ++i) {
    const int32_t key = 10 + static_cast<int32_t>(rng() % 40) * 2;  // even keys, many equal
    const Entry e{key, i, static_cast<uint16_t>(rng() % 3)};
    Insert(*tree_, e.key, e.page, e.slot);
    model.push_back(e);
  }
  std::sort(model.begin(), model.end());
  ASSERT_EQ(Walk(*tree_), model);
  tree_->Check(kSession);

  using K = TZIDSearchKind;
  for (K kind : {K::skAny, K::skEqual, K::skLess, K::skGreater, K::skLessEqual, K::skGreaterEqual}) {
    for (bool last : {false, true}) {
      for (int32_t key = 5; key <= 95; ++key) {
        std::optional<Entry> expected;
        for (const Entry& e : model)
          if (Satisfies(kind, e.key, key) && (last || !expected)) expected = e;
        const TZIDKeyBuffer k = keys_->Key(key);
        TZIDKeyPath path;
        const bool found = tree_->Search(kSession, kind, last, k.Data(), path);
        ASSERT_EQ(found, expected.has_value()) << "kind " << int(kind) << " last " << last << " key " << key;
        if (found) {
          EXPECT_EQ(EntryAt(*tree_, path), *expected) << "kind " << int(kind) << " last " << last << " key " << key;
        }
      }
    }
  }
  // The named ends: nothing is greater than the largest key, and the last
  // entry greater than or equal to the largest is the very last entry.
  const TZIDKeyBuffer top = keys_->Key(model.back().key);
  TZIDKeyPath path;
  EXPECT_FALSE(tree_->Search(kSession, K::skGreater, false, top.Data(), path));
  ASSERT_TRUE(tree_->Search(kSession, K::skGreaterEqual, true, top.Data(), path));
  EXPECT_EQ(EntryAt(*tree_, path), model.back());
}

// A search from a path finds what a search from the root finds, for every
// entry the path may stand on and keys below, on, between and past the
// entries (equal keys across leaves among them), and ends on the same path.
TEST_F(BTreeTest, SearchFromAPathFindsWhatASearchFromTheRootFinds) {
  Build(kSmallPage);
  std::mt19937 rng(14);
  for (int i = 0; i < 120; ++i) {
    const int32_t key = 10 + static_cast<int32_t>(rng() % 30) * 2;  // even keys, runs of equal ones
    Insert(*tree_, key, i, static_cast<uint16_t>(rng() % 3));
  }
  tree_->Check(kSession);
  std::vector<TZIDKeyPath> starts(1);
  ASSERT_TRUE(tree_->First(kSession, starts[0]));
  for (TZIDKeyPath p = starts[0]; tree_->Next(kSession, p);) starts.push_back(p);
  using K = TZIDSearchKind;
  for (K kind : {K::skEqual, K::skGreaterEqual, K::skGreater}) {
    for (const TZIDKeyPath& from : starts) {
      for (int32_t key = 5; key <= 75; ++key) {
        const TZIDKeyBuffer k = keys_->Key(key);
        TZIDKeyPath expected, found;
        const bool has = tree_->Search(kSession, kind, false, k.Data(), expected);
        ASSERT_EQ(tree_->SearchFrom(kSession, kind, k.Data(), from, found), has)
            << "kind " << int(kind) << " key " << key << " from " << EntryAt(*tree_, from).key;
        if (!has) continue;
        EXPECT_EQ(EntryAt(*tree_, found), EntryAt(*tree_, expected)) << "kind " << int(kind) << " key " << key;
        EXPECT_EQ(found.Compare(expected), 0) << "kind " << int(kind) << " key " << key;
        // The path it ends on steps on as the root's does.
        TZIDKeyPath a = found, b = expected;
        if (tree_->Next(kSession, a) && tree_->Next(kSession, b)) {
          EXPECT_EQ(EntryAt(*tree_, a), EntryAt(*tree_, b));
        }
      }
    }
  }
}

TEST_F(BTreeTest, SteppingStopsAtTheEndsWithoutMovingThePath) {
  Build(kSmallPage);
  InsertRange(0, 60);
  TZIDKeyPath path;
  ASSERT_TRUE(tree_->Last(kSession, path));
  TZIDKeyPath before;
  before.Assign(path);
  EXPECT_FALSE(tree_->Next(kSession, path));
  EXPECT_EQ(path.Compare(before), 0);
  ASSERT_TRUE(tree_->First(kSession, path));
  before.Assign(path);
  EXPECT_FALSE(tree_->Prior(kSession, path));
  EXPECT_EQ(path.Compare(before), 0);

  std::vector<Entry> forward = Walk(*tree_);
  std::vector<Entry> backward = WalkBackwards(*tree_);
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(forward.size(), 60u);
  EXPECT_EQ(forward, backward);

  TZIDKeyPath empty;
  try {
    tree_->Next(kSession, empty);
    FAIL();
  } catch (const EZIDException& e) {
    EXPECT_EQ(e.NativeCode(), kStepErrors.EmptyPathNext);
    EXPECT_STREQ(e.what(), "Index error: invalid position - Native error: 20069");
  }
}

TEST_F(BTreeTest, EmptyTreeHasNoFirstOrLast) {
  Build(4096);
  TZIDKeyPath path;
  EXPECT_FALSE(tree_->First(kSession, path));
  EXPECT_FALSE(tree_->Last(kSession, path));
  EXPECT_FALSE(tree_->Search(kSession, TZIDSearchKind::skAny, false, nullptr, path));
  EXPECT_FALSE(Remove(1));
  tree_->Check(kSession);
}

TEST_F(BTreeTest, IntegrityCheckNamesTheFault) {
  Build(kSmallPage);
  InsertRange(0, 20);  // a root over five leaves
  const int32_t root = tree_->RootPageNo;
  const int32_t leaf = Child(root, 1);
  ASSERT_TRUE(Open(*tree_, leaf)->IsLeaf());
  auto expectFault = [&](int code, const std::string& text) {
    try {
      tree_->Check(kSession);
      FAIL() << text;
    } catch (const EZIDException& e) {
      EXPECT_EQ(e.NativeCode(), code);
      EXPECT_EQ(std::string(e.what()).substr(0, text.size()), text);
    }
  };
  {
    // Two keys of one leaf out of order.
    TZIDBTreePagePtr page = Open(*tree_, leaf);
    StoreLE<int32_t>(page->Key(0), 1000);
    page->MarkModified();
  }
  expectFault(kNativeIndexLeafOrder, "Index integrity error. PageNo=" + std::to_string(leaf) + " EntryNo=0");
  {
    TZIDBTreePagePtr page = Open(*tree_, leaf);
    StoreLE<int32_t>(page->Key(0), 4);
    page->SetPrevPageNo(12345);
    page->MarkModified();
  }
  expectFault(kNativeIndexPrevLink,
              "Index integrity error. Invlaid leaf link. PageNo=" + std::to_string(root) + " EntryNo=1");
}

TEST_F(BTreeTest, FreeingKeepsOrDropsTheRoot) {
  Build(kSmallPage);
  InsertRange(0, 80);
  const int32_t root = tree_->RootPageNo;
  tree_->Free(kSession, true);
  EXPECT_EQ(tree_->RootPageNo, root);
  EXPECT_TRUE(Walk(*tree_).empty());
  TZIDBTreePagePtr page = Open(*tree_, root);
  EXPECT_TRUE(page->IsRoot() && page->IsLeaf());
  EXPECT_EQ(page->FormatFlag(), 1);
  page.reset();
  InsertRange(0, 30);
  tree_->Check(kSession);
  Commit();
  tree_->Free(kSession, false);
  EXPECT_EQ(tree_->RootPageNo, -1);
  Commit();
}

TEST_F(BTreeTest, TreeReadBackFromTheFileHasTheSameEntries) {
  Build(kSmallPage);
  std::mt19937 rng(11);
  std::vector<Entry> model;
  for (int i = 0; i < 1500; ++i) {
    const Entry e{static_cast<int32_t>(rng() % 500), i, static_cast<uint16_t>(i % 7)};
    Insert(*tree_, e.key, e.page, e.slot);
    model.push_back(e);
  }
  for (int i = 0; i < 500; ++i) {
    const size_t at = rng() % model.size();
    ASSERT_TRUE(Delete(*tree_, model[at].key, model[at].page, model[at].slot));
    model.erase(model.begin() + static_cast<long>(at));
  }
  std::sort(model.begin(), model.end());
  const int32_t root = tree_->RootPageNo;
  Reopen();
  TZIDBTree reopened(Pages(), *keys_, kStepErrors);
  reopened.RootPageNo = root;
  reopened.Check(kSession);
  EXPECT_EQ(Walk(reopened), model);
  std::vector<Entry> backward = WalkBackwards(reopened);
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(backward, model);
}

// Page numbers read from a damaged file send the tree nowhere it should
// not go: every use raises the engine's error instead.
TEST_F(BTreeTest, DamagedLinksRaiseEngineErrors) {
  Build(kSmallPage);
  InsertRange(0, 20);
  const int32_t root = tree_->RootPageNo;
  const int32_t leaf = Child(root, 2);
  const int32_t bad[] = {-1, -7, 1000000, 0, root, leaf};
  for (int32_t target : bad) {
    {
      TZIDBTreePagePtr page = Open(*tree_, root);
      StoreLE<int32_t>(page->Ref(1), target);
      page->MarkModified();
    }
    EXPECT_THROW(tree_->Check(kSession), EZIDException) << target;
    if (target == leaf) continue;  // a real leaf, only in the wrong place
    const TZIDKeyBuffer k = keys_->Key(5);
    TZIDKeyPath path;
    EXPECT_THROW(tree_->Search(kSession, TZIDSearchKind::skEqual, false, k.Data(), path), EZIDException) << target;
  }
}

}  // namespace
}  // namespace zid::test
