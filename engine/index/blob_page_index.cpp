// BLOB page index: the room test and the used-bytes lookup.
#include "index/blob_page_index.h"

namespace zid {

bool TZIDBTreeBlobPageIndex::HasRoom(uint16_t counter, int32_t amount) const {
  return int64_t{counter} + amount < int64_t{pages_.PageDataSize()} - 2;
}

int32_t TZIDBTreeBlobPageIndex::UsedBytes(int32_t sessionId, int32_t pageNo) {
  TZIDKeyPath path;
  if (!FindPage(sessionId, pageNo, path)) return -1;
  return CounterAt(sessionId, path);
}

}  // namespace zid
