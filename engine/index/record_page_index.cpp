// Record page index: room, record counts and record-number mapping.
#include "index/record_page_index.h"

#include "index/index_error.h"

namespace zid {

// A page has room while its counter is below RecordsPerPage; the amount argument is ignored, so
// every question is about room for one more record.
bool TZIDBTreeRecordPageIndex::HasRoom(uint16_t counter, int32_t) const { return counter < RecordsPerPage; }

int32_t TZIDBTreeRecordPageIndex::FindPageWithRoom(int32_t sessionId, TZIDPageIndexSpot* spot) {
  // Asks the page index for a page with room for one record, the only amount HasRoom can answer
  // for.
  return TZIDBTreePageIndex::FindPageWithRoom(sessionId, 1, spot);
}

void TZIDBTreeRecordPageIndex::AddRecords(int32_t sessionId, int32_t pageNo, int32_t count) {
  Add(sessionId, pageNo, count);
}

void TZIDBTreeRecordPageIndex::SetRecordCount(int32_t sessionId, int32_t pageNo, int32_t count) {
  Subtract(sessionId, pageNo, 0, count);
}

int32_t TZIDBTreeRecordPageIndex::PageAndCounter(int32_t sessionId, const TZIDKeyPath& path, uint16_t* counter) {
  // The counter is optional; both values are read from the same path, so they describe the same
  // entry.
  if (counter) *counter = CounterAt(sessionId, path);
  return PageAt(sessionId, path);
}

int32_t TZIDBTreeRecordPageIndex::FirstPage(int32_t sessionId, uint16_t* counter) {
  TZIDKeyPath path;
  return First(sessionId, path) ? PageAndCounter(sessionId, path, counter) : -1;
}

int32_t TZIDBTreeRecordPageIndex::LastPage(int32_t sessionId, uint16_t* counter) {
  TZIDKeyPath path;
  return Last(sessionId, path) ? PageAndCounter(sessionId, path, counter) : -1;
}

int32_t TZIDBTreeRecordPageIndex::NextPage(int32_t sessionId, int32_t pageNo, uint16_t* counter) {
  TZIDKeyPath path;
  // An unknown pageNo is an error, not the end of the walk; -1 only means pageNo is the last page
  // in index order.
  if (!FindPage(sessionId, pageNo, path)) RaiseIndexError(kErrNextPageAbsent);
  return Next(sessionId, path) ? PageAndCounter(sessionId, path, counter) : -1;
}

int32_t TZIDBTreeRecordPageIndex::PriorPage(int32_t sessionId, int32_t pageNo, uint16_t* counter) {
  TZIDKeyPath path;
  if (!FindPage(sessionId, pageNo, path)) RaiseIndexError(kErrPrevPageAbsent);
  return Prior(sessionId, path) ? PageAndCounter(sessionId, path, counter) : -1;
}

// Walks the pages in index order, summing their counters until one holds recordNo. Example:
// counters 5, 3, 4 and recordNo 6 give 5 before the second page, where 5 + 3 > 6, so the result is
// the second page at offset 1.
int32_t TZIDBTreeRecordPageIndex::PageOfRecordNo(int32_t sessionId, int64_t recordNo, int32_t& offset) {
  int64_t before = 0;
  int32_t found = -1;
  if (recordNo >= 0) {
    ForEach(sessionId, [&](int32_t pageNo, uint16_t counter) {
      if (before + counter > recordNo) {
        found = pageNo;
        offset = static_cast<int32_t>(recordNo - before);
        return false;
      }
      before += counter;
      return true;
    });
  }
  // A negative recordNo, or one at or past the counters' total, leaves found at -1.
  if (found == -1) RaiseIndexError(kErrRecNoTooLarge);
  return found;
}

int64_t TZIDBTreeRecordPageIndex::FirstRecordNoOfPage(int32_t sessionId, int32_t pageNo, int64_t offset) {
  TZIDKeyPath path;
  // The page is looked up first so an absent page raises instead of summing every counter.
  if (!FindPage(sessionId, pageNo, path)) RaiseIndexError(kErrFirstRecNoAbsent);
  int64_t before = 0;
  ForEach(sessionId, [&](int32_t p, uint16_t counter) {
    // Stops at the page, so before counts only the records of earlier pages; offset is added
    // unchecked.
    if (p == pageNo) return false;
    before += counter;
    return true;
  });
  return before + offset;
}

void TZIDBTreeRecordPageIndex::CheckTotal(int32_t sessionId, int64_t recordCount) {
  int64_t total = 0;
  ForEach(sessionId, [&](int32_t, uint16_t counter) {
    total += counter;
    return true;
  });
  if (total != recordCount) RaiseIndexError(kErrCheckTotal, total, recordCount);
}

}  // namespace zid
