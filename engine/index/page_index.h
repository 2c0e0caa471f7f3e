// Page indexes: a B-tree keyed by file page number whose leaf entries carry
// one 16-bit counter per page (records on a record page, bytes used on a
// BLOB page). A table keeps one over its record pages and one over its
// small-BLOB pages to list them in page order, find a page with room and
// read how full a page is. The index never looks at the pages it lists;
// the record and BLOB managers keep the counters up to date. The root page
// number is kept by the owner in the table's metadata.
#pragma once

#include <cstdint>
#include <functional>

#include "disk/page_manager.h"
#include "index/btree.h"
#include "index/key_path.h"
#include "index/key_ref.h"

namespace zid {

// Where one page's entry sits in the index: its leaf and entry number. It
// stays right only while the index keeps its shape (counters may change).
struct TZIDPageIndexSpot {
  int32_t PageNo = -1;
  int32_t LeafPageNo = -1;
  int32_t EntryNo = -1;
};

class TZIDBTreePageIndex {
 public:
  explicit TZIDBTreePageIndex(TZIDPageManager& pages);
  TZIDBTreePageIndex(const TZIDBTreePageIndex&) = delete;
  TZIDBTreePageIndex& operator=(const TZIDBTreePageIndex&) = delete;
  virtual ~TZIDBTreePageIndex() = default;

  // Whether a page whose counter is `counter` can take `amount` more.
  virtual bool HasRoom(uint16_t counter, int32_t amount) const = 0;
  // When HasRoom(counter, amount) is simply counter < the answer, the
  // answer (a scan then compares counters inline); -1 otherwise.
  virtual int32_t RoomBelow(int32_t amount) const {
    (void)amount;
    return -1;
  }

  int32_t RootPageNo() const { return tree_.RootPageNo; }
  // The tree itself, for integrity checks.
  TZIDBTree& Tree() { return tree_; }
  void SetRoot(int32_t rootPageNo) { tree_.RootPageNo = rootPageNo; }

  void Create(int32_t sessionId);
  void Drop(int32_t sessionId);
  void Empty(int32_t sessionId);

  bool First(int32_t sessionId, TZIDKeyPath& path);
  bool Last(int32_t sessionId, TZIDKeyPath& path);
  bool Next(int32_t sessionId, TZIDKeyPath& path);
  bool Prior(int32_t sessionId, TZIDKeyPath& path);
  bool FindPage(int32_t sessionId, int32_t pageNo, TZIDKeyPath& path);

  uint16_t CounterAt(int32_t sessionId, const TZIDKeyPath& path);
  void SetCounterAt(int32_t sessionId, const TZIDKeyPath& path, uint16_t counter);
  int32_t PageAt(int32_t sessionId, const TZIDKeyPath& path);

  // A page of the last or else the first leaf that has room for `amount`,
  // or -1 when neither offers one (the caller then allocates a new page).
  // With `spot`, also where that page's entry is.
  int32_t FindPageWithRoom(int32_t sessionId, int32_t amount, TZIDPageIndexSpot* spot = nullptr);
  // Adds `amount` to page p's counter, entering the page when it is new.
  void Add(int32_t sessionId, int32_t pageNo, int32_t amount);
  // Adds `amount` to the counter of the entry at `spot` when that entry is
  // still the spot's page and has room, without a descent from the root;
  // returns the new counter, or -1 (nothing changed) when the spot is stale.
  int32_t AddAtSpot(int32_t sessionId, const TZIDPageIndexSpot& spot, int32_t amount);
  // Sets page p's counter to `newValue` when that is >= 0, else takes
  // `amount` off it; a page whose counter reaches 0 leaves the index.
  void Subtract(int32_t sessionId, int32_t pageNo, int32_t amount, int32_t newValue);

  // Calls `visit(pageNo, counter)` for every entry in page order; stops early
  // when `visit` returns false.
  void ForEach(int32_t sessionId, const std::function<bool(int32_t, uint16_t)>& visit);

 protected:
  TZIDPageManager& pages_;
  TZIDPageKeyRef keyRef_;
  TZIDBTree tree_;

 private:
  // Examines at most n - 1 entries of the leaf at `path`, n its entry count,
  // from the path's entry in direction `step`.
  int32_t ScanLeafForRoom(int32_t sessionId, const TZIDKeyPath& path, int32_t step, int32_t amount,
                          TZIDPageIndexSpot* spot);
};

}  // namespace zid
