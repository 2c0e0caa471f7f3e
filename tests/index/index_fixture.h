// Shared ground for the index tests: a fresh database file in a temporary
// directory with a chosen page size, its page manager, and a key reference
// whose keys are signed 32-bit numbers padded to any key size, with 6-byte
// record references, so trees with duplicate keys and small pages can be
// built at will.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/native_codes.h"
#include "disk/disk_page_manager.h"
#include "index/btree.h"
#include "index/key_ref.h"
#include "index/search_kind.h"
#include "support/temp_dir.h"

namespace zid::test {

using Rid = std::array<uint8_t, 6>;

inline Rid MakeRid(int32_t page, uint16_t slot) {
  Rid r{};
  StoreLE<int32_t>(r.data(), page);
  StoreLE<uint16_t>(r.data() + 4, slot);
  return r;
}

// One leaf entry as the tests see it: key number and record reference.
struct Entry {
  int32_t key;
  int32_t page;
  uint16_t slot;
  bool operator==(const Entry&) const = default;
  auto operator<=>(const Entry&) const = default;
};

class IntKeyRef : public TZIDBTreeKeyRef {
 public:
  explicit IntKeyRef(int32_t keySize = 4, uint16_t refSize = 6) {
    KeySize = keySize;
    FullKeySize = keySize;
    RefSize = refSize;
    SetColumnCount(1);
    Columns[0].StoredSize = keySize;
    Columns[0].FullSize = keySize;
    Columns[0].StorageType = 7;
  }
  int CompareEntry(const uint8_t* searchKey, const uint8_t* entryKey, const uint8_t*, const uint8_t*, int32_t,
                   bool) override {
    return CompareFullKeys(searchKey, entryKey);
  }
  int CompareFullKeys(const uint8_t* a, const uint8_t* b) override {
    const int32_t x = LoadLE<int32_t>(a), y = LoadLE<int32_t>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  TZIDKeyBuffer Key(int32_t v) const {
    TZIDKeyBuffer k = AllocKey();
    StoreLE<int32_t>(k.Data(), v);
    return k;
  }
};

// Whether an entry's key satisfies a search kind for a search key.
inline bool Satisfies(TZIDSearchKind kind, int32_t entry, int32_t key) {
  switch (kind) {
    case TZIDSearchKind::skAny:
      return true;
    case TZIDSearchKind::skEqual:
      return entry == key;
    case TZIDSearchKind::skLess:
      return entry < key;
    case TZIDSearchKind::skGreater:
      return entry > key;
    case TZIDSearchKind::skLessEqual:
      return entry <= key;
    case TZIDSearchKind::skGreaterEqual:
      return entry >= key;
  }
  return false;
}

class IndexFixture : public ::testing::Test {
 protected:
  static constexpr int32_t kSession = 0;
  static constexpr TZIDStepErrors kStepErrors{kNativeRecordIndexStepEmptyPath, kNativeRecordIndexNextLinkMissing,
                                              kNativeRecordIndexStepEmptyPath, kNativeRecordIndexPriorLinkMissing};

  void SetUp() override;
  void TearDown() override;

  // A new database file whose pages are `pageSize` bytes.
  void CreateDatabase(uint16_t pageSize = 4096);
  // Commits, closes the file and opens it again with a new page manager.
  void Reopen();
  void Commit();
  TZIDPageManager& Pages();
  uint16_t PageDataSize();

  // Every leaf entry of `tree`, in order, walked with First/Next.
  std::vector<Entry> Walk(TZIDBTree& tree);
  // Same, walked backwards with Last/Prior.
  std::vector<Entry> WalkBackwards(TZIDBTree& tree);
  // The entry counts of the leaves, following the leaf level's links.
  std::vector<int> LeafCounts(TZIDBTree& tree);
  // The entry at a path's leaf level.
  Entry EntryAt(TZIDBTree& tree, const TZIDKeyPath& path);
  TZIDBTreePagePtr Open(TZIDBTree& tree, int32_t pageNo);

  void Insert(TZIDBTree& tree, int32_t key, int32_t page, uint16_t slot);
  bool Delete(TZIDBTree& tree, int32_t key, int32_t page, uint16_t slot);

  TempDir scratch_{"zid_index"};
  std::string file_;
  uint16_t pageSize_ = 4096;
  std::unique_ptr<TZIDDiskPageManager> db_;
};

}  // namespace zid::test
