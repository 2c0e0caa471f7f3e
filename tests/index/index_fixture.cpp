// Database setup and tree walking helpers for the index tests.
#include "index_fixture.h"

#include "common/native_codes.h"
#include "index/btree_controller.h"
#include "index/btree_page.h"

namespace zid::test {

// SetUp only picks the file path inside the scratch directory; no database exists until a test
// calls CreateDatabase, so Pages, PageDataSize, Commit and Reopen need that call first.
void IndexFixture::SetUp() { file_ = scratch_.File("index.zid"); }

// Releasing the page manager here closes the database at the end of every test.
void IndexFixture::TearDown() { db_.reset(); }

TZIDPageManager& IndexFixture::Pages() { return *db_; }

uint16_t IndexFixture::PageDataSize() { return db_->PageDataSize(); }

// First places the path on the first leaf entry and returns false for an empty tree, giving an
// empty vector; the do-while reads the entry under the path before Next moves it, so the first
// entry is kept and the loop ends when Next finds no further entry.
std::vector<Entry> IndexFixture::Walk(TZIDBTree& tree) {
  std::vector<Entry> out;
  TZIDKeyPath path;
  if (!tree.First(kSession, path)) return out;
  do {
    out.push_back(EntryAt(tree, path));
  } while (tree.Next(kSession, path));
  return out;
}

// Mirror of Walk: Last starts at the final entry and Prior steps back, so the result is the
// forward walk reversed.
std::vector<Entry> IndexFixture::WalkBackwards(TZIDBTree& tree) {
  std::vector<Entry> out;
  TZIDKeyPath path;
  if (!tree.Last(kSession, path)) return out;
  do {
    out.push_back(EntryAt(tree, path));
  } while (tree.Prior(kSession, path));
  return out;
}

// The leftmost leaf is found through First, then the leaves are visited by their NextPageNo links
// until -1 ends the chain; an empty tree gives no counts.
std::vector<int> IndexFixture::LeafCounts(TZIDBTree& tree) {
  std::vector<int> counts;
  TZIDKeyPath path;
  if (!tree.First(kSession, path)) return counts;
  int32_t pageNo = path.Last().PageNo;
  while (pageNo != -1) {
    TZIDBTreePagePtr leaf = Open(tree, pageNo);
    counts.push_back(leaf->EntryCount());
    pageNo = leaf->NextPageNo();
  }
  return counts;
}

Entry IndexFixture::EntryAt(TZIDBTree& tree, const TZIDKeyPath& path) {
  // The leaf is opened at the path's last level; kNativeRecordIndexStepEmptyPath is the code
  // reported if the path holds no levels.
  TZIDBTreePagePtr leaf = tree.OpenLeafAt(kSession, path, kNativeRecordIndexStepEmptyPath);
  const uint32_t i = static_cast<uint32_t>(path.Last().EntryNo);
  // The 6-byte reference is read as MakeRid writes it: a little-endian int32 page number, then a
  // little-endian uint16 slot at offset 4.
  return Entry{LoadLE<int32_t>(leaf->Key(i)), LoadLE<int32_t>(leaf->Ref(i)), LoadLE<uint16_t>(leaf->Ref(i) + 4)};
}

TZIDBTreePagePtr IndexFixture::Open(TZIDBTree& tree, int32_t pageNo) {
  return TZIDBTreePage::Open(tree.Pages(), tree.KeyRef(), kSession, pageNo);
}

void IndexFixture::Insert(TZIDBTree& tree, int32_t key, int32_t page, uint16_t slot) {
  // The cast requires the tree to have been built with an IntKeyRef; Key fills a buffer of the
  // tree's key size with the number in its first 4 bytes.
  const TZIDKeyBuffer k = static_cast<IntKeyRef&>(tree.KeyRef()).Key(key);
  const Rid r = MakeRid(page, slot);
  TZIDKeyPath path;
  // The path receives where the entry went and is dropped here.
  tree.Insert(kSession, k.Data(), r.data(), path);
}

bool IndexFixture::Delete(TZIDBTree& tree, int32_t key, int32_t page, uint16_t slot) {
  const TZIDKeyBuffer k = static_cast<IntKeyRef&>(tree.KeyRef()).Key(key);
  const Rid r = MakeRid(page, slot);
  TZIDKeyPath path;
  return tree.Delete(kSession, k.Data(), r.data(), path);
}

}  // namespace zid::test

namespace zid::test {

// The page size is kept so Reopen can check that the file still reports it.
void IndexFixture::CreateDatabase(uint16_t pageSize) {
  pageSize_ = pageSize;
  db_ = std::make_unique<TZIDDiskPageManager>();
  db_->CreateDatabaseFile(file_, TZIDPassword{}, kDefaultPagesPerExtent, pageSize);
}

void IndexFixture::Commit() { db_->Commit(kSession); }

void IndexFixture::Reopen() {
  // Committing before the reset makes the pages written so far part of the file the new manager
  // opens.
  Commit();
  db_.reset();
  db_ = std::make_unique<TZIDDiskPageManager>();
  bool multiUser = false, needsRepair = false, readOnly = false;
  db_->OpenDatabaseFile(file_, TZIDPassword{}, multiUser, false, needsRepair, readOnly);
  // A failed ASSERT inside this void helper returns from Reopen only, so callers continue unless
  // they check HasFatalFailure.
  ASSERT_FALSE(needsRepair);
  ASSERT_EQ(db_->PageSize(), pageSize_);
}

}  // namespace zid::test
