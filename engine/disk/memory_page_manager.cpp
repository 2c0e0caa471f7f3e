// Memory pages: numbers, the store of committed bytes, reads and writes.
#include "disk/memory_page_manager.h"

#include <cstring>

#include "common/exception.h"
#include "disk/page.h"

namespace zid {

TZIDMemoryPageManager::TZIDMemoryPageManager(std::uint16_t pageSize) {
  SetPageSizes(pageSize, kPageHeaderSize);
}

TZIDMemoryPageManager::~TZIDMemoryPageManager() {
  try {
    FreeAllPages();
  } catch (...) {
    // Uncommitted pages go with the manager.
  }
}

bool TZIDMemoryPageManager::IsAssigned(PageNo pageNo) const {
  return pageNo >= 0 && static_cast<std::size_t>(pageNo) < slots_.size() &&
         slots_[static_cast<std::size_t>(pageNo)].assigned;
}

std::uint8_t* TZIDMemoryPageManager::StoredPage(PageNo pageNo) const {
  if (!IsAssigned(pageNo)) return nullptr;
  const TZIDMemBlock& bytes = slots_[static_cast<std::size_t>(pageNo)].bytes;
  return bytes.Empty() ? nullptr : bytes.Data();
}

void TZIDMemoryPageManager::DropStoredPage(PageNo pageNo) {
  if (!IsAssigned(pageNo)) return;
  TZIDMemBlock& bytes = slots_[static_cast<std::size_t>(pageNo)].bytes;
  if (bytes.Empty()) return;
  bytes = TZIDMemBlock();
  --stored_;
}

std::int64_t TZIDMemoryPageManager::StoredBytes() const {
  return static_cast<std::int64_t>(stored_) * PageSize();
}

void TZIDMemoryPageManager::AssignNewPage(TZIDPage& page) {
  PageNo pageNo;
  if (!freeList_.empty()) {
    pageNo = freeList_.back();
    freeList_.pop_back();
  } else {
    if (nextPageNo_ == INT32_MAX) throw EZIDException(20064, "Invalid page number");
    pageNo = nextPageNo_;
    slots_.resize(static_cast<std::size_t>(pageNo) + 1);
    ++nextPageNo_;
  }
  slots_[static_cast<std::size_t>(pageNo)].assigned = true;
  ++inUse_;
  page.SetPageNo(pageNo);
  page.AllocateBuffer();
}

void TZIDMemoryPageManager::FreePageNo(PageNo pageNo) {
  // A number freed twice, or never handed out, changes nothing.
  if (!IsAssigned(pageNo)) return;
  DropStoredPage(pageNo);
  slots_[static_cast<std::size_t>(pageNo)].assigned = false;
  --inUse_;
  freeList_.push_back(pageNo);
}

bool TZIDMemoryPageManager::ReadPage(TZIDPage& page) {
  const std::uint8_t* stored = StoredPage(page.GetPageNo());
  if (!stored) {
    // Never committed (or a number out of range): a fresh page, and a
    // failed read for the caller to report.
    page.AllocateBuffer();
    return false;
  }
  page.AllocateBufferToFill();
  std::memcpy(page.Buffer(), stored, PageSize());
  return true;
}

void TZIDMemoryPageManager::WritePage(TZIDPage& page) {
  const PageNo pageNo = page.GetPageNo();
  if (!IsAssigned(pageNo)) throw EZIDException(10471, "Invalid PageNo = %d", pageNo);
  TZIDMemBlock& bytes = slots_[static_cast<std::size_t>(pageNo)].bytes;
  if (bytes.Empty()) {
    bytes = TZIDMemBlock(PageSize(), false);
    ++stored_;
  }
  std::memcpy(bytes.Data(), page.Buffer(), PageSize());
}

}  // namespace zid
