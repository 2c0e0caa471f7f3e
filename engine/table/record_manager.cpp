// Record pages of a disk table: placement, slot reuse, freeing empty pages
// and stepping in storage order through the record page index.
#include "table/record_manager.h"

#include <atomic>

#include "common/exception.h"
#include "common/native_codes.h"
#include "table/record_page.h"

namespace zid {

namespace {
constexpr int32_t kMaxAcceptedPageVersion = 2147483645;

// The change count only ever compares equal or not: it wraps past the
// largest value (a damaged counters file may start it there) instead of
// overflowing.
int32_t Stepped(int32_t count, int32_t step) {
  return static_cast<int32_t>(static_cast<uint32_t>(count) + static_cast<uint32_t>(step));
}
}  // namespace

uint64_t TZIDDiskRecordManager::NextLayoutStamp() {
  static std::atomic<uint64_t> stamps{0};
  return stamps.fetch_add(1, std::memory_order_relaxed) + 1;
}

int TZIDBaseRecordManager::CompareRecordIDs(const RecordID& a, const RecordID& b) const {
  if (a.pageNo != b.pageNo) return a.pageNo < b.pageNo ? -1 : 1;
  if (a.slot != b.slot) return a.slot < b.slot ? -1 : 1;
  return 0;
}

int64_t TZIDBaseRecordManager::ApproximateRecordNo(int32_t, const RecordID&) { return RecordCount / 2; }

TZIDDiskRecordManager::TZIDDiskRecordManager(TZIDPageManager& pages, TZIDBaseFieldManager& fields, int32_t tableID)
    : pages_(pages),
      fields_(fields),
      tableID_(tableID),
      pageIndex_(std::make_unique<TZIDBTreeRecordPageIndex>(pages)) {}

void TZIDDiskRecordManager::SetUp(int32_t memoryRecordSize, int32_t storedRecordSize, int32_t) {
  const int32_t perPage = TZIDBaseFieldManager::RecordsPerPage(pages_.PageDataSize(), storedRecordSize);
  if (storedRecordSize <= 0 || perPage <= 0) {
    throw EZIDException(kNativeRecordTooLarge,
                        "Cannot create table. Record is too large to fit in current database page. Please "
                        "increase page size of database file or decrease record size");
  }
  ForgetPageWithRoom();
  memoryRecordSize_ = memoryRecordSize;
  storedRecordSize_ = storedRecordSize;
  recordsPerPage_ = perPage;
  pageIndex_->RecordsPerPage = perPage;
  scratch_.assign(static_cast<size_t>(storedRecordSize), 0);
  RecordCount = 0;
  TableChangeCount = 0;
}

void TZIDDiskRecordManager::EmptyTable(int32_t sessionId) {
  ForgetPageWithRoom();
  if (pageIndex_->RootPageNo() != -1) {
    std::vector<PageNo> listed;
    pageIndex_->ForEach(sessionId, [&](int32_t pageNo, uint16_t) {
      listed.push_back(pageNo);
      return true;
    });
    for (PageNo p : listed) pages_.MarkPageFreed(sessionId, p);
    pageIndex_->Empty(sessionId);
  }
  RecordCount = 0;
  TableChangeCount = 0;
}

PagePin TZIDDiskRecordManager::GetRecordPage(int32_t sessionId, PageNo pageNo) {
  return PagePin::Get(pages_, sessionId, pageNo, true, kTableRecordPage);
}

bool TZIDDiskRecordManager::InsertRecord(int32_t sessionId, const uint8_t* memoryRecord, RecordID& id) {
  try {
    PagePin page;
    TZIDPageIndexSpot spot;
    if (room_.Session == sessionId && room_.ChangeCount == TableChangeCount && room_.Spot.PageNo != -1) {
      spot = room_.Spot;
    } else {
      pageIndex_->FindPageWithRoom(sessionId, &spot);
    }
    room_ = {};
    const int32_t withRoom = spot.PageNo;
    if (withRoom != -1) {
      page = GetRecordPage(sessionId, withRoom);
    } else {
      page = PagePin::Add(pages_, sessionId, kTableRecordPage);
      page->SetOwnerTableID(tableID_);
      page.MarkDirty();
    }
    TZIDSmallRecordPage view(page.Page(), recordsPerPage_, storedRecordSize_);
    fields_.MemoryToStored(memoryRecord, scratch_.data());
    const RecordID placed = view.Add(scratch_.data());
    const PageNo pageNo = page->GetPageNo();
    ++RecordCount;
    TableChangeCount = Stepped(TableChangeCount, 1);
    page.Release();
    try {
      // The entry found with the room takes the record straight away; a new
      // page enters the index through its descent.
      const int32_t counter = withRoom != -1 ? pageIndex_->AddAtSpot(sessionId, spot, 1) : -1;
      if (counter == -1) pageIndex_->AddRecords(sessionId, pageNo, 1);
      else if (counter < recordsPerPage_) room_ = {sessionId, TableChangeCount, spot};
    } catch (const EZIDException&) {
      // The page index does not know the record: it leaves its page again,
      // so pages, index and counters still agree.
      room_ = {};
      --RecordCount;
      TableChangeCount = Stepped(TableChangeCount, -1);
      PagePin again = GetRecordPage(sessionId, pageNo);
      TZIDSmallRecordPage(again.Page(), recordsPerPage_, storedRecordSize_).Remove(placed.slot);
      throw;
    }
    id = placed;
    return true;
  } catch (const EZIDException&) {
    return false;
  }
}

bool TZIDDiskRecordManager::UpdateRecord(int32_t sessionId, const uint8_t* memoryRecord, const RecordID& id) {
  PagePin page = GetRecordPage(sessionId, id.pageNo);
  TZIDSmallRecordPage view(page.Page(), recordsPerPage_, storedRecordSize_);
  if (!view.IsUsed(id.slot)) return false;
  fields_.MemoryToStored(memoryRecord, scratch_.data());
  view.Write(id.slot, scratch_.data());
  TableChangeCount = Stepped(TableChangeCount, 1);
  return true;
}

bool TZIDDiskRecordManager::DeleteRecord(int32_t sessionId, const RecordID& id) {
  ForgetPageWithRoom();
  PagePin page = GetRecordPage(sessionId, id.pageNo);
  TZIDSmallRecordPage view(page.Page(), recordsPerPage_, storedRecordSize_);
  if (!view.Remove(id.slot)) return false;
  --RecordCount;
  TableChangeCount = Stepped(TableChangeCount, 1);
  const int32_t left = view.PageRecordCount();
  page.Release();
  if (left == 0) pages_.MarkPageFreed(sessionId, id.pageNo);
  pageIndex_->SetRecordCount(sessionId, id.pageNo, left);
  return true;
}

bool TZIDDiskRecordManager::Accepts(const TZIDPage& page) const {
  if (AcceptAnyOwner) return true;
  return page.PageVersion() <= kMaxAcceptedPageVersion && page.GetPageType() == kTableRecordPage &&
         page.OwnerTableID() == tableID_;
}

PagePin TZIDDiskRecordManager::GetAccepted(int32_t sessionId, PageNo pageNo) {
  if (pageNo <= 0) return {};
  PagePin page;
  try {
    page = PagePin::Read(pages_, sessionId, pageNo, true, kAnyPageType);
  } catch (const EZIDException& e) {
    // A page of an encrypted database that fails its checksum is damaged,
    // not another table's: a walk must not stop there as if the table
    // ended. A repair (any owner accepted) reads on past it.
    if (e.NativeCode() == kNativePageDecrypt && !AcceptAnyOwner) throw;
    return {};
  }
  if (!page || !Accepts(*page.Page())) return {};
  return page;
}

PagePin TZIDDiskRecordManager::GetListedPage(int32_t sessionId, PageNo pageNo, int code) {
  PagePin page = PagePin::Read(pages_, sessionId, pageNo, true, kTableRecordPage);
  // The page index lists a page that is not one of this table's: reading on
  // from it would end the walk early or, backwards, start it over from the
  // last record for ever.
  if (!Accepts(*page.Page())) throw EZIDException(code, "Record not found");
  return page;
}

void TZIDDiskRecordManager::ReadInto(TZIDGetRecordRequest& request, PagePin& page, uint16_t slot, int code) {
  TZIDSmallRecordPage view(page.Page(), recordsPerPage_, storedRecordSize_);
  if (!view.Read(slot, scratch_.data())) throw EZIDException(code, "Record not found");
  if (request.RecordBuffer) fields_.StoredToMemory(scratch_.data(), request.RecordBuffer);
  request.Record = RecordID{page->GetPageNo(), slot};
  request.AtBeginning = false;
  request.AtEnd = false;
  request.Result = grOK;
}

// The first and the last page come from the page index like every other
// page of a walk, and fail like them: the counters promise records, so an
// index that lists no page, or lists a page that is not one of this table's
// or cannot be read, is a damaged table and never an empty one.
PagePin TZIDDiskRecordManager::GetEndPage(int32_t sessionId, int32_t pageNo, int code) {
  if (pageNo == -1) throw EZIDException(code, "Record not found");
  return GetListedPage(sessionId, pageNo, code);
}

// A page that holds another number of records than its page index entry
// counts (a damaged slot bitmap or counter) would make a walk meet fewer or
// more records than the table's count without a word. A repair, which
// reads any owner's pages, counts again instead.
void TZIDDiskRecordManager::CheckListedCount(const TZIDSmallRecordPage& view, uint16_t counter, int code) const {
  if (AcceptAnyOwner || view.PageRecordCount() == counter) return;
  throw EZIDException(code, "Record not found. PageNo=%d, PageRecordCount=%d", view.GetPageNo(),
                      view.PageRecordCount());
}

bool TZIDDiskRecordManager::CopyHolds(const TZIDRecordPageCopy& copy, int32_t sessionId, PageNo pageNo) const {
  return copy.Owner == this && copy.Page == pageNo && copy.Session == sessionId && copy.Layout == layout_ &&
         copy.Stamp == pages_.ContentStamp();
}

void TZIDDiskRecordManager::ReadFromCopy(TZIDGetRecordRequest& request, const TZIDRecordPageCopy& copy, uint16_t slot) {
  const uint8_t* stored = copy.Data.data() + TZIDSmallRecordPage::BitmapSize(recordsPerPage_) +
                          static_cast<size_t>(slot) * static_cast<size_t>(storedRecordSize_);
  if (request.RecordBuffer) fields_.StoredToMemory(stored, request.RecordBuffer);
  request.Record = RecordID{copy.Page, slot};
  request.AtBeginning = false;
  request.AtEnd = false;
  request.Result = grOK;
}

const uint8_t* TZIDDiskRecordManager::NextOnCopy(int32_t sessionId, RecordID& at,
                                                 const TZIDRecordPageCopy& copy) const {
  if (RecordCount == 0 || !fields_.StoredIsMemory() || !CopyHolds(copy, sessionId, at.pageNo)) return nullptr;
  uint16_t slot = 0;
  if (!TZIDSmallRecordPage::NextUsed(copy.Data.data(), recordsPerPage_, at.slot, slot)) return nullptr;
  at = RecordID{copy.Page, slot};
  return copy.Data.data() + TZIDSmallRecordPage::BitmapSize(recordsPerPage_) +
         static_cast<size_t>(slot) * static_cast<size_t>(storedRecordSize_);
}

void TZIDDiskRecordManager::ReadKeeping(TZIDGetRecordRequest& request, PagePin& page, uint16_t slot, int code,
                                        int32_t sessionId, TZIDRecordPageCopy* copy) {
  // Another process may change the pages of a shared file at any commit,
  // and a repair reads pages of any owner: neither keeps a copy.
  const bool keep = copy && !pages_.MultiUser() && !AcceptAnyOwner;
  if (copy) copy->Drop();
  ReadInto(request, page, slot, code);
  if (!keep) return;
  // The view over the page checked that the bitmap and the slots fit its
  // data area.
  const size_t size = static_cast<size_t>(TZIDSmallRecordPage::BitmapSize(recordsPerPage_)) +
                      static_cast<size_t>(recordsPerPage_) * static_cast<size_t>(storedRecordSize_);
  copy->Data.assign(page.Data(), page.Data() + size);
  copy->Page = page->GetPageNo();
  copy->Session = sessionId;
  copy->Layout = layout_;
  // The stamp as it is once the pin is gone: releasing a read pin changes
  // no byte, though releasing a session's private page moves the stamp on.
  page.Release();
  copy->Stamp = pages_.ContentStamp();
  copy->Owner = this;
}

void TZIDDiskRecordManager::ReadFirst(int32_t sessionId, TZIDGetRecordRequest& request, TZIDRecordPageCopy* copy) {
  request.Result = grNotFound;
  uint16_t counter = 0;
  PagePin page = GetEndPage(sessionId, pageIndex_->FirstPage(sessionId, &counter), kNativeReadFirst);
  TZIDSmallRecordPage view(page.Page(), recordsPerPage_, storedRecordSize_);
  CheckListedCount(view, counter, kNativeReadFirst);
  ReadKeeping(request, page, view.FirstUsedSlot(kNativeReadFirst), kNativeReadFirst, sessionId, copy);
}

void TZIDDiskRecordManager::ReadLast(int32_t sessionId, TZIDGetRecordRequest& request) {
  request.Result = grNotFound;
  uint16_t counter = 0;
  PagePin page = GetEndPage(sessionId, pageIndex_->LastPage(sessionId, &counter), kNativeReadLast);
  TZIDSmallRecordPage view(page.Page(), recordsPerPage_, storedRecordSize_);
  CheckListedCount(view, counter, kNativeReadLast);
  ReadInto(request, page, view.LastUsedSlot(kNativeReadLast), kNativeReadLast);
}

void TZIDDiskRecordManager::ReadNext(int32_t sessionId, TZIDGetRecordRequest& request, TZIDRecordPageCopy* copy) {
  request.Result = grEOF;
  PageNo from = kNoPage;
  if (copy && CopyHolds(*copy, sessionId, request.Record.pageNo)) {
    // The page as it was accepted when copied, unchanged since.
    uint16_t slot = 0;
    if (TZIDSmallRecordPage::NextUsed(copy->Data.data(), recordsPerPage_, request.Record.slot, slot)) {
      ReadFromCopy(request, *copy, slot);
      return;
    }
    from = copy->Page;
  } else {
    PagePin page = GetAccepted(sessionId, request.Record.pageNo);
    if (!page) return;
    {
      TZIDSmallRecordPage view(page.Page(), recordsPerPage_, storedRecordSize_);
      uint16_t slot = 0;
      if (view.NextUsedSlot(request.Record.slot, slot)) {
        ReadKeeping(request, page, slot, kNativeReadFirst, sessionId, copy);
        return;
      }
    }
    from = page->GetPageNo();
  }
  uint16_t counter = 0;
  const int32_t next = pageIndex_->NextPage(sessionId, from, &counter);
  if (next == -1) return;
  // The index is ordered by page number: a next page that is not further on
  // (a page listed twice) would walk the same pages again for ever.
  if (next <= from) throw EZIDException(kNativeReadNext, "Record not found");
  PagePin nextPage = GetListedPage(sessionId, next, kNativeReadNext);
  TZIDSmallRecordPage view(nextPage.Page(), recordsPerPage_, storedRecordSize_);
  CheckListedCount(view, counter, kNativeReadNext);
  ReadKeeping(request, nextPage, view.FirstUsedSlot(kNativeReadNext), kNativeReadNext, sessionId, copy);
}

void TZIDDiskRecordManager::ReadPrior(int32_t sessionId, TZIDGetRecordRequest& request) {
  PagePin page = GetAccepted(sessionId, request.Record.pageNo);
  if (!page) {
    ReadLast(sessionId, request);
    return;
  }
  request.Result = grBOF;
  {
    TZIDSmallRecordPage view(page.Page(), recordsPerPage_, storedRecordSize_);
    uint16_t slot = 0;
    if (view.PriorUsedSlot(request.Record.slot, slot)) {
      ReadInto(request, page, slot, kNativeReadLast);
      return;
    }
  }
  const PageNo from = page->GetPageNo();
  page.Release();
  uint16_t counter = 0;
  const int32_t prior = pageIndex_->PriorPage(sessionId, from, &counter);
  if (prior == -1) return;
  if (prior >= from) throw EZIDException(kNativeReadPrior, "Record not found");
  PagePin priorPage = GetListedPage(sessionId, prior, kNativeReadPrior);
  TZIDSmallRecordPage view(priorPage.Page(), recordsPerPage_, storedRecordSize_);
  CheckListedCount(view, counter, kNativeReadPrior);
  ReadInto(request, priorPage, view.LastUsedSlot(kNativeReadPrior), kNativeReadPrior);
}

void TZIDDiskRecordManager::ReadCurrent(int32_t sessionId, TZIDGetRecordRequest& request, TZIDRecordPageCopy* copy) {
  request.Result = grNotFound;
  if (copy && CopyHolds(*copy, sessionId, request.Record.pageNo)) {
    const uint16_t slot = request.Record.slot;
    if (TZIDSmallRecordPage::SlotUsed(copy->Data.data(), recordsPerPage_, slot)) ReadFromCopy(request, *copy, slot);
    return;
  }
  PagePin page = GetAccepted(sessionId, request.Record.pageNo);
  if (!page) return;
  TZIDSmallRecordPage view(page.Page(), recordsPerPage_, storedRecordSize_);
  if (!view.IsUsed(request.Record.slot)) return;
  ReadKeeping(request, page, request.Record.slot, kNativeReadFirst, sessionId, copy);
}

void TZIDDiskRecordManager::GetRecord(int32_t sessionId, TZIDGetRecordRequest& request) {
  GetRecord(sessionId, request, nullptr);
}

void TZIDDiskRecordManager::GetRecord(int32_t sessionId, TZIDGetRecordRequest& request, TZIDRecordPageCopy* copy) {
  if (RecordCount == 0) {
    request.Result = grEOF;
    return;
  }
  if (request.AtBeginning) {
    if (request.Mode == grmNext) ReadFirst(sessionId, request, copy);
    else request.Result = request.Mode == grmPrior ? grBOF : grNotFound;
    return;
  }
  if (request.AtEnd) {
    if (request.Mode == grmPrior) ReadLast(sessionId, request);
    else request.Result = request.Mode == grmNext ? grEOF : grNotFound;
    return;
  }
  if (request.Mode == grmNext) ReadNext(sessionId, request, copy);
  else if (request.Mode == grmPrior) ReadPrior(sessionId, request);
  else ReadCurrent(sessionId, request, copy);
}

RecordID TZIDDiskRecordManager::RecordAtNumber(int32_t sessionId, int64_t number) {
  int32_t offset = 0;
  const int32_t pageNo = pageIndex_->PageOfRecordNo(sessionId, number - 1, offset);
  PagePin page = PagePin::Read(pages_, sessionId, pageNo, true, kTableRecordPage);
  TZIDSmallRecordPage view(page.Page(), recordsPerPage_, storedRecordSize_);
  return RecordID{pageNo, view.UsedSlotAt(offset)};
}

int64_t TZIDDiskRecordManager::NumberOfRecord(int32_t sessionId, const RecordID& id) {
  int32_t before = 0;
  {
    PagePin page = PagePin::Read(pages_, sessionId, id.pageNo, true, kTableRecordPage);
    TZIDSmallRecordPage view(page.Page(), recordsPerPage_, storedRecordSize_);
    before = view.UsedSlotsBefore(id.slot);
  }
  return pageIndex_->FirstRecordNoOfPage(sessionId, id.pageNo, before) + 1;
}

void TZIDDiskRecordManager::CheckTotal(int32_t sessionId) { pageIndex_->CheckTotal(sessionId, RecordCount); }

void TZIDDiskRecordManager::RepairPageIndex(int32_t sessionId, const std::function<bool(PageNo)>& inUse) {
  auto fresh = std::make_unique<TZIDBTreeRecordPageIndex>(pages_);
  fresh->RecordsPerPage = recordsPerPage_;
  fresh->Create(sessionId);
  int64_t count = 0;
  const int32_t total = pages_.PageCount();
  for (PageNo p = 1; p < total; ++p) {
    try {
      PagePin page = PagePin::Get(pages_, sessionId, p, true, kTableRecordPage);
      if (page->OwnerTableID() != tableID_ || !Accepts(*page.Page()) || !inUse(p)) continue;
      TZIDSmallRecordPage view(page.Page(), recordsPerPage_, storedRecordSize_);
      const int32_t used = view.PageRecordCount();
      page.Release();
      if (used == 0) continue;
      fresh->AddRecords(sessionId, p, used);
      count += used;
    } catch (const EZIDException&) {
      // A page that cannot be read as one of ours is not listed.
    }
  }
  ForgetPageWithRoom();
  pageIndex_ = std::move(fresh);
  RecordCount = count;
}

int64_t TZIDDiskRecordManager::PositionUpperBound(int32_t sessionId) {
  if (pageIndex_->RootPageNo() == -1) return 1;
  const int32_t last = pageIndex_->LastPage(sessionId);
  if (last == -1) return 1;
  // A page number beyond the file would size bitmaps for nothing.
  if (last < 0 || last >= pages_.PageCount()) throw EZIDException(kNativeInvalidPageNo, "Invalid PageNo = %d", last);
  return (static_cast<int64_t>(last) + 1) * recordsPerPage_;
}

int64_t TZIDDiskRecordManager::RecordIDToPosition(const RecordID& id) const {
  return static_cast<int64_t>(id.pageNo) * recordsPerPage_ + id.slot;
}

RecordID TZIDDiskRecordManager::PositionToRecordID(int64_t position) const {
  return RecordID{static_cast<PageNo>(position / recordsPerPage_), static_cast<uint16_t>(position % recordsPerPage_)};
}

}  // namespace zid
