// The page index over a table's record pages: each entry counts the records
// on one page. Besides the page index operations it maps a table-wide
// record number to a page and an offset and back, and checks the counters
// against the table's record count.
#pragma once

#include <cstdint>

#include "index/page_index.h"

namespace zid {

class TZIDBTreeRecordPageIndex : public TZIDBTreePageIndex {
 public:
  using TZIDBTreePageIndex::TZIDBTreePageIndex;

  int32_t RecordsPerPage = 0;  // set by the record manager

  bool HasRoom(uint16_t counter, int32_t amount) const override;
  int32_t RoomBelow(int32_t) const override { return RecordsPerPage; }

  int32_t FindPageWithRoom(int32_t sessionId, TZIDPageIndexSpot* spot = nullptr);
  void AddRecords(int32_t sessionId, int32_t pageNo, int32_t count);
  // 0 removes the page from the index.
  void SetRecordCount(int32_t sessionId, int32_t pageNo, int32_t count);

  // Page numbers in index order; -1 when there is none. A walk passes
  // `counter` to learn how many records the entry counts on the page.
  int32_t FirstPage(int32_t sessionId, uint16_t* counter = nullptr);
  int32_t LastPage(int32_t sessionId, uint16_t* counter = nullptr);
  int32_t NextPage(int32_t sessionId, int32_t pageNo, uint16_t* counter = nullptr);
  int32_t PriorPage(int32_t sessionId, int32_t pageNo, uint16_t* counter = nullptr);

  // The page holding 0-based record number `recordNo`, and its offset there.
  int32_t PageOfRecordNo(int32_t sessionId, int64_t recordNo, int32_t& offset);
  // The record number of `offset` on page p: the records of all earlier
  // pages plus the offset.
  int64_t FirstRecordNoOfPage(int32_t sessionId, int32_t pageNo, int64_t offset);
  // Raises when the counters do not add up to `recordCount`.
  void CheckTotal(int32_t sessionId, int64_t recordCount);

 private:
  int32_t PageAndCounter(int32_t sessionId, const TZIDKeyPath& path, uint16_t* counter);
};

}  // namespace zid
