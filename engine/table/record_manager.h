// TZIDDiskRecordManager: a disk table's records in its record pages. It
// owns the table's record page index, the record count and
// TableChangeCount, and inserts, updates, deletes and reads records by
// RecordID or steps through them in storage order (page number, then slot).
// Converting between memory and stored records is the field manager's;
// writing the counters file and the metadata that keeps the page index root
// is the table's (table_data.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "disk/page_manager.h"
#include "disk/record_id.h"
#include "index/get_record.h"
#include "index/record_page_index.h"
#include "table/field_manager.h"
#include "table/record_page_copy.h"

namespace zid {

class TZIDSmallRecordPage;

// The record operations every table kind offers, in slot order; each takes
// the caller's session ID first.
class TZIDBaseRecordManager {
 public:
  virtual ~TZIDBaseRecordManager() = default;
  virtual void EmptyTable(int32_t sessionId) = 0;
  virtual bool InsertRecord(int32_t sessionId, const uint8_t* memoryRecord, RecordID& id) = 0;
  virtual bool UpdateRecord(int32_t sessionId, const uint8_t* memoryRecord, const RecordID& id) = 0;
  virtual bool DeleteRecord(int32_t sessionId, const RecordID& id) = 0;
  virtual void GetRecord(int32_t sessionId, TZIDGetRecordRequest& request) = 0;
  virtual int CompareRecordIDs(const RecordID& a, const RecordID& b) const;
  virtual int64_t ApproximateRecordNo(int32_t sessionId, const RecordID& id);

  int64_t RecordCount = 0;
  int32_t TableChangeCount = 0;
};

class TZIDDiskRecordManager : public TZIDBaseRecordManager {
 public:
  TZIDDiskRecordManager(TZIDPageManager& pages, TZIDBaseFieldManager& fields, int32_t tableID);

  // Computes RecordsPerPage (20174 when a record does not fit a page),
  // sizes the scratch record and zeroes both counters.
  void SetUp(int32_t memoryRecordSize, int32_t storedRecordSize, int32_t fieldCount);

  void EmptyTable(int32_t sessionId) override;
  bool InsertRecord(int32_t sessionId, const uint8_t* memoryRecord, RecordID& id) override;
  bool UpdateRecord(int32_t sessionId, const uint8_t* memoryRecord, const RecordID& id) override;
  bool DeleteRecord(int32_t sessionId, const RecordID& id) override;
  void GetRecord(int32_t sessionId, TZIDGetRecordRequest& request) override;
  // The same read with the cursor's copy of the page it read last (null:
  // none). A record on that page is read from the copy while it holds;
  // every page pinned for a next or current read leaves its copy there.
  // Single-user only: on a file several processes share, nothing is kept.
  void GetRecord(int32_t sessionId, TZIDGetRecordRequest& request, TZIDRecordPageCopy* copy);
  // The record after `at` on the page the copy holds, while it holds and
  // the stored record is laid out as the memory one: its bytes in the copy
  // (valid until the copy is taken again), `at` moved onto it. Null when
  // the record is not there to be read so (the caller reads through
  // GetRecord).
  const uint8_t* NextOnCopy(int32_t sessionId, RecordID& at, const TZIDRecordPageCopy& copy) const;

  // The record page index's root, as the metadata keeps it.
  int32_t PageIndexRoot() const { return pageIndex_->RootPageNo(); }
  void SetPageIndexRoot(int32_t root) {
    ForgetPageWithRoom();
    pageIndex_->SetRoot(root);
  }
  void CreatePageIndex(int32_t sessionId) {
    ForgetPageWithRoom();
    pageIndex_->Create(sessionId);
  }
  void DropPageIndex(int32_t sessionId) {
    ForgetPageWithRoom();
    pageIndex_->Drop(sessionId);
  }
  // The counters or pages were loaded again (another session's commit, a
  // rollback): the page the last insert left with room is asked for afresh.
  void ForgetPageWithRoom() {
    room_ = {};
    layout_ = NextLayoutStamp();
  }
  TZIDBTreeRecordPageIndex& PageIndex() { return *pageIndex_; }

  // 1-based record numbers in storage order.
  RecordID RecordAtNumber(int32_t sessionId, int64_t number);
  int64_t NumberOfRecord(int32_t sessionId, const RecordID& id);
  // Raises when the page index counters do not add up to the record count.
  void CheckTotal(int32_t sessionId);
  // Rebuilds the record page index from the pages of the file that carry
  // this table's identifier; `inUse` says whether the free space has a page
  // in use. The new index's root replaces the old one (which is not freed:
  // it cannot be trusted).
  void RepairPageIndex(int32_t sessionId, const std::function<bool(PageNo)>& inUse);

  // Positions in storage order: PageNo * RecordsPerPage + slot.
  int64_t PositionUpperBound(int32_t sessionId);
  int64_t RecordIDToPosition(const RecordID& id) const;
  RecordID PositionToRecordID(int64_t position) const;

  int32_t RecordsPerPage() const { return recordsPerPage_; }
  int32_t StoredRecordSize() const { return storedRecordSize_; }
  int32_t MemoryRecordSize() const { return memoryRecordSize_; }
  int32_t TableID() const { return tableID_; }
  // Set for files older than format 2.99 or when the free space overrides
  // ownership: any page then counts as a page of this table.
  bool AcceptAnyOwner = false;

 private:
  // Whether a page may be read as a record page of this table.
  bool Accepts(const TZIDPage& page) const;
  // The page pinned to read (PagePin::Read) with any type, or an empty pin
  // when it cannot be read or is not accepted.
  PagePin GetAccepted(int32_t sessionId, PageNo pageNo);
  PagePin GetRecordPage(int32_t sessionId, PageNo pageNo);
  // A page the record page index lists as the next or previous one, pinned
  // with type 10 to read; one not accepted raises code "Record not found".
  PagePin GetListedPage(int32_t sessionId, PageNo pageNo, int code);
  // The first or last page the index lists (-1: none), as GetListedPage.
  PagePin GetEndPage(int32_t sessionId, int32_t pageNo, int code);
  // Raises code "Record not found" when a page a walk enters holds another
  // number of records than its page index entry counts.
  void CheckListedCount(const TZIDSmallRecordPage& view, uint16_t counter, int code) const;
  // Reads the slot into the request's buffer and sets the position.
  void ReadInto(TZIDGetRecordRequest& request, PagePin& page, uint16_t slot, int code);
  void ReadFirst(int32_t sessionId, TZIDGetRecordRequest& request, TZIDRecordPageCopy* copy);
  void ReadLast(int32_t sessionId, TZIDGetRecordRequest& request);
  void ReadNext(int32_t sessionId, TZIDGetRecordRequest& request, TZIDRecordPageCopy* copy);
  void ReadPrior(int32_t sessionId, TZIDGetRecordRequest& request);
  void ReadCurrent(int32_t sessionId, TZIDGetRecordRequest& request, TZIDRecordPageCopy* copy);
  // Whether the copy is one this manager took of pageNo for the session
  // and nothing has changed any page or the table's layout since.
  bool CopyHolds(const TZIDRecordPageCopy& copy, int32_t sessionId, PageNo pageNo) const;
  // Reads the used slot of a copy that holds, as ReadInto does.
  void ReadFromCopy(TZIDGetRecordRequest& request, const TZIDRecordPageCopy& copy, uint16_t slot);
  // Reads the slot of the pinned page as ReadInto does, leaving the page's
  // bytes in the copy (if any), which holds from the pin's release on.
  void ReadKeeping(TZIDGetRecordRequest& request, PagePin& page, uint16_t slot, int code, int32_t sessionId,
                   TZIDRecordPageCopy* copy);

  TZIDPageManager& pages_;
  TZIDBaseFieldManager& fields_;
  int32_t tableID_;
  std::unique_ptr<TZIDBTreeRecordPageIndex> pageIndex_;
  int32_t memoryRecordSize_ = 0;
  int32_t recordsPerPage_ = 0;
  int32_t storedRecordSize_ = 0;
  std::vector<uint8_t> scratch_;
  // Taken anew, from one count for all managers of the process, with every
  // change of the record layout, the page index or the counters' reload
  // (ForgetPageWithRoom): a page copy taken before is not trusted after,
  // nor one another manager took at this manager's address.
  static uint64_t NextLayoutStamp();
  uint64_t layout_ = NextLayoutStamp();

  // The page the last insert of a session filled and left with room, and
  // where its page index entry is. While nothing else has changed the table
  // since (its TableChangeCount is the one noted), that page is what the
  // page index's search for room would answer again, so the next insert of
  // that session takes it without the two descents.
  struct PageWithRoom {
    int32_t Session = -1;
    int32_t ChangeCount = 0;
    TZIDPageIndexSpot Spot;
  };
  PageWithRoom room_;
};

}  // namespace zid
