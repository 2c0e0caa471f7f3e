// In-memory page store for temporary indexes.
#include "table/temporary_page_manager.h"

#include <cstring>

#include "disk/page.h"

namespace zid {

TZIDTemporaryPageManager::TZIDTemporaryPageManager(uint16_t pageSize) {
  // The caller picks the page size; the header size is the shared page header size.
  SetPageSizes(pageSize, kPageHeaderSize);
}

TZIDTemporaryPageManager::~TZIDTemporaryPageManager() {
  // Any error from freeing pages is swallowed so that the destructor never throws.
  try {
    FreeAllPages();
  } catch (...) {
  }
}

void TZIDTemporaryPageManager::AssignNewPage(TZIDPage& page) {
  PageNo pageNo;
  // Freed numbers are reused, the most recently freed first; only when none is free does the
  // counter grow, and it starts at 1, so page 0 is never handed out.
  if (!freeList_.empty()) {
    pageNo = freeList_.back();
    freeList_.pop_back();
  } else {
    pageNo = nextPageNo_++;
  }
  page.SetPageNo(pageNo);
  page.AllocateBuffer();
  // A new page is stored as zeros of the full page size, so reading it before any write gives
  // zeros.
  store_[pageNo].assign(PageSize(), 0);
}

void TZIDTemporaryPageManager::FreePageNo(PageNo pageNo) {
  // Only numbers present in the store go on the free list, so freeing a number twice cannot hand
  // it out twice.
  if (store_.erase(pageNo)) freeList_.push_back(pageNo);
}

bool TZIDTemporaryPageManager::ReadPage(TZIDPage& page) {
  if (!page.HasBuffer()) page.AllocateBuffer();
  auto it = store_.find(page.GetPageNo());
  // An unknown page number gives false and leaves the buffer as it was allocated.
  if (it == store_.end()) return false;
  std::memcpy(page.Buffer(), it->second.data(), PageSize());
  return true;
}

void TZIDTemporaryPageManager::WritePage(TZIDPage& page) {
  // Writing a number that was never assigned creates its entry.
  auto& bytes = store_[page.GetPageNo()];
  bytes.assign(page.Buffer(), page.Buffer() + PageSize());
}

}  // namespace zid
