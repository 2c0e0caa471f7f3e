// The page index over a table's small-BLOB pages: each entry counts the
// bytes the items on one page take. A page has room while its bytes plus
// the new item's stay below the page data size less two.
#pragma once

#include <cstdint>

#include "index/page_index.h"

namespace zid {

class TZIDBTreeBlobPageIndex : public TZIDBTreePageIndex {
 public:
  using TZIDBTreePageIndex::TZIDBTreePageIndex;

  bool HasRoom(uint16_t counter, int32_t amount) const override;

  int32_t FindPageWithRoom(int32_t sessionId, int32_t bytes) {
    return TZIDBTreePageIndex::FindPageWithRoom(sessionId, bytes);
  }
  void AddBytes(int32_t sessionId, int32_t pageNo, int32_t bytes) { Add(sessionId, pageNo, bytes); }
  // A page whose count reaches 0 leaves the index.
  void RemoveBytes(int32_t sessionId, int32_t pageNo, int32_t bytes) { Subtract(sessionId, pageNo, bytes, -1); }
  // The bytes used on page p, or -1 when the index does not list it.
  int32_t UsedBytes(int32_t sessionId, int32_t pageNo);
};

}  // namespace zid
