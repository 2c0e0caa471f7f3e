// Memory pages: numbers, the store of committed bytes, reads and writes.
#include "disk/memory_page_manager.h"

#include <cstring>

#include "common/exception.h"
#include "common/native_codes.h"
#include "disk/page.h"

namespace zid {

TZIDMemoryPageManager::TZIDMemoryPageManager(std::uint16_t pageSize) { SetPageSizes(pageSize, kPageHeaderSize); }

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
  const Slot& slot = slots_[static_cast<std::size_t>(pageNo)];
  if (slot.lent) return slot.lent->Buffer();
  return slot.bytes.Empty() ? nullptr : slot.bytes.Data();
}

void TZIDMemoryPageManager::DropStoredPage(PageNo pageNo) {
  if (!IsAssigned(pageNo)) return;
  Slot& slot = slots_[static_cast<std::size_t>(pageNo)];
  if (slot.lent) {
    Unlend(slot);
  } else {
    if (slot.bytes.Empty()) return;
    slot.bytes = TZIDMemBlock();
  }
  --stored_;
}

void TZIDMemoryPageManager::Unlend(Slot& slot) {
  // The page object keeps its number for its holders; no longer the slot's,
  // its bytes go with the last of them (ReadPinReleased).
  slot.lent = nullptr;
}

TZIDPage* TZIDMemoryPageManager::SpareReadPage() {
  if (spareReadPages_.empty()) {
    readPages_.push_back(std::make_unique<TZIDPage>(*this));
    SetReadPin(*readPages_.back(), true);
    // Room for every page object, so a release never allocates.
    spareReadPages_.reserve(readPages_.size());
    spareReadPages_.push_back(readPages_.back().get());
  }
  TZIDPage* page = spareReadPages_.back();
  spareReadPages_.pop_back();
  return page;
}

TZIDPage* TZIDMemoryPageManager::GetPageToRead(SessionID session, PageNo pageNo, bool checkCurrent,
                                               PageType expectedType) {
  if (session == kInvalidSessionID) throw EZIDException(kNativeInvalidSessionId, "Invalid Session ID");
  // The session's own version, when it has one: a private page, or one it
  // holds pinned in the cache and may be changing.
  const SessionRecord* rec = FindSession(session);
  // (A scan pins nothing in the cache: no search of it then.)
  const TZIDPage* cached = CachePinned() > 0 ? CachedPage(pageNo) : nullptr;
  if ((rec && rec->privatePages.Find(pageNo)) || (cached && cached->useCount_ > 0 && cached->sessionID_ == session) ||
      !IsAssigned(pageNo))
    return GetPage(session, pageNo, checkCurrent, expectedType);
  Slot& slot = slots_[static_cast<std::size_t>(pageNo)];
  TZIDPage* page = slot.lent;
  if (!page) {
    page = SpareReadPage();
    page->pageNo_ = pageNo;
    if (!slot.bytes.Empty()) {
      page->buffer_ = std::move(slot.bytes);
      page->bufferSize_ = PageSize();
      slot.lent = page;
    } else {
      // Kept elsewhere by a derived manager (read into a buffer of the
      // page's own, freed at release), or never committed.
      bool read = false;
      try {
        read = ReadPage(*page);
      } catch (...) {
        ReadPinReleased(*page);
        throw;
      }
      if (!read) {
        ReadPinReleased(*page);
        throw EZIDException(kNativePageRead, "Cannot read page. PageNo: %d", pageNo);
      }
    }
  }
  if (expectedType != kAnyPageType && page->GetPageType() != expectedType) {
    const PageType found = page->GetPageType();
    if (page->useCount_ == 0) ReadPinReleased(*page);
    throw EZIDException(kNativeWrongPageType,
                        "Invalid page type. Possible data corruption. Expecting type %d, but found %d", expectedType,
                        found);
  }
  page->useCount_ += 1;
  return page;
}

void TZIDMemoryPageManager::ReadPinReleased(TZIDPage& page) noexcept {
  const PageNo pageNo = page.pageNo_;
  if (IsAssigned(pageNo) && slots_[static_cast<std::size_t>(pageNo)].lent == &page) {
    Slot& slot = slots_[static_cast<std::size_t>(pageNo)];
    slot.bytes = std::move(page.buffer_);
    slot.lent = nullptr;
  } else {
    page.buffer_ = TZIDMemBlock();  // bytes the store replaced meanwhile
  }
  page.bufferSize_ = 0;
  page.pageNo_ = kNoPage;
  page.isDirty_ = false;
  spareReadPages_.push_back(&page);
}

std::int64_t TZIDMemoryPageManager::StoredBytes() const { return static_cast<std::int64_t>(stored_) * PageSize(); }

void TZIDMemoryPageManager::AssignNewPage(TZIDPage& page) {
  PageNo pageNo;
  if (!freeList_.empty()) {
    pageNo = freeList_.back();
    freeList_.pop_back();
  } else {
    if (nextPageNo_ == INT32_MAX) throw EZIDException(kNativeInvalidNewPageNo, "Invalid page number");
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
  if (!IsAssigned(pageNo)) throw EZIDException(kNativeInvalidPageNo, "Invalid PageNo = %d", pageNo);
  Slot& slot = slots_[static_cast<std::size_t>(pageNo)];
  // Bytes lent to readers stay theirs; the store takes fresh ones.
  if (slot.lent) {
    Unlend(slot);
    --stored_;
  }
  TZIDMemBlock& bytes = slot.bytes;
  if (bytes.Empty()) {
    bytes = TZIDMemBlock(PageSize(), false);
    ++stored_;
  }
  std::memcpy(bytes.Data(), page.Buffer(), PageSize());
}

}  // namespace zid
