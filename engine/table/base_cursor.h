// TZIDBaseCursor: what the table layer knows of a cursor that has a table
// open - its session, its record buffer and position, the index it reads
// through, its position cache, its bitmap of visible records and the
// options of its open. The engine cursor of the access layer derives from
// it and adds navigation, editing and locking; the table data object
// (table_data.h) reads and updates this state in its operations.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "disk/base_session.h"
#include "disk/record_id.h"
#include "index/index_position_cache.h"
#include "index/record_index.h"
#include "table/record_bitmap.h"
#include "table/record_page_copy.h"

namespace zid {

class TZIDBaseCursor {
 public:
  virtual ~TZIDBaseCursor() = default;

  // The session the cursor works for (not owned).
  TZIDBaseSession* Session = nullptr;
  SessionID SessionId() const { return Session ? Session->sessionID : kSystemSessionID; }
  bool InTransaction() const { return Session && Session->inTransaction; }

  // The current memory record and where it lies.
  std::vector<uint8_t> RecordBuffer;
  RecordID CurrentRecordID;
  bool AtBeginning = true;
  bool AtEnd = false;
  // The last get record found its table's read lock refused (a multi-user
  // file): it answered 3 as for no record, and a caller that walks the
  // table must not take that for the end of its records.
  bool ReadLockRefused = false;
  // A record read aside: a key search's candidates (the one it lands on is
  // swapped into RecordBuffer), the record a delete takes out. Kept between
  // operations, so that none allocates.
  std::vector<uint8_t> ScratchRecord;
  // The record page the last read in storage order came from, kept so that
  // the next record on it is read without pinning the page again.
  TZIDRecordPageCopy ScanPage;

  // The index records are read through (-1: storage order) and the cache of
  // the current row's place in it.
  int32_t IndexObjectID = -1;
  TZIDIndexPositionCache PositionCache;

  // Visible records when the cursor restricts its records; null otherwise.
  std::unique_ptr<TZIDRecordBitmap> Bitmap;

  // Options of the open and of the cursor's work.
  bool Exclusive = false;
  bool HoldsOpenLock = false;
  bool InBatch = false;
  bool BareRecords = false;
  bool RepairRequested = false;

  // Restrictions (filter, range, scan conditions) are the cursor's own; the
  // table asks whether there are any, whether a record passes the filter,
  // and for the range's bounds.
  virtual bool HasRestriction() const { return false; }
  virtual bool UsesScanConditions() const { return false; }
  // The filter alone: a predicate over a memory record (the range is the
  // table's to test, against the bounds below).
  virtual bool RecordPasses(const uint8_t* /*record*/) { return true; }
  virtual bool HasFilter() const { return false; }
  // A range on the cursor's index: each bound a condition on that index
  // (kind greater-or-equal or greater for the start, less-or-equal or less
  // for the end, leading columns, partial texts); null for an open end. The
  // table seeks to a bound instead of walking up to it and stops past the
  // other.
  virtual const TZIDScanSearchCondition* RangeStart() const { return nullptr; }
  virtual const TZIDScanSearchCondition* RangeEnd() const { return nullptr; }
};

}  // namespace zid
