// Record-level operations of a disk table: insert, update and delete with
// their index maintenance and counters, reading records in storage order,
// in index order and through a cursor's visible-records bitmap, counts and
// record numbers. A failure after the indexes were touched puts the keys
// back, so records and indexes always agree; outside a transaction or batch
// the session is also rolled back, so no half-done page step survives.
#include <algorithm>
#include <functional>

#include "common/exception.h"
#include "common/native_codes.h"
#include "disk/disk_page_manager.h"
#include "table/database_data.h"
#include "table/disk_table_data.h"
#include "table/scope_exit.h"

namespace zid {

namespace {

void TakeOutcome(TZIDBaseCursor& cursor, const TZIDGetRecordRequest& request) {
  switch (request.Result) {
    case grOK:
      cursor.CurrentRecordID = request.Record;
      cursor.AtBeginning = false;
      cursor.AtEnd = false;
      break;
    case grBOF:
      cursor.AtBeginning = true;
      cursor.AtEnd = false;
      break;
    case grEOF:
      cursor.AtBeginning = false;
      cursor.AtEnd = true;
      break;
    default:
      break;
  }
}

}  // namespace

// Outside a transaction or batch every change commits on its own, so the
// session holds no uncommitted page when a change starts. A change that does
// not complete (refused, or failed half-way through a B-tree or record-page
// step) rolls the session back, returning every page it touched to the last
// commit and the table's counters with them, instead of leaving those pages
// for the next successful change to commit.
class TZIDDiskTableData::ChangeScope {
 public:
  ChangeScope(TZIDDiskTableData& table, TZIDBaseCursor& cursor)
      : table_(table), cursor_(cursor), alone_(!cursor.InBatch && !cursor.InTransaction()) {}
  ChangeScope(const ChangeScope&) = delete;
  ChangeScope& operator=(const ChangeScope&) = delete;
  ~ChangeScope() {
    if (!alone_ || committed_) return;
    try {
      table_.RollbackSession(cursor_);
    } catch (...) {
      // The failure that brought us here is the one to report.
    }
  }
  // Commits the change unless a batch or transaction will.
  void Commit() {
    if (!cursor_.InBatch) table_.CommitSession(cursor_);
    committed_ = true;
  }

 private:
  TZIDDiskTableData& table_;
  TZIDBaseCursor& cursor_;
  const bool alone_;
  bool committed_ = false;
};

bool TZIDDiskTableData::BeginRead(TZIDBaseCursor& cursor) {
  if (!database_.MultiUser()) return true;
  const SessionID session = cursor.SessionId();
  if (!AcquireTableLock(session, kLockRead, true, 40, 2250)) return false;
  try {
    ReadCounters(session);
    database_.DiskPageManager()->TablePagesCache().PushCurrentTable(session, tableID_);
  } catch (...) {
    ReleaseTableLock(session, kLockRead, true);
    throw;
  }
  return true;
}

void TZIDDiskTableData::EndRead(TZIDBaseCursor& cursor) {
  if (!database_.MultiUser()) return;
  const SessionID session = cursor.SessionId();
  database_.DiskPageManager()->TablePagesCache().RemoveCurrentTable(session, tableID_);
  ReleaseTableLock(session, kLockRead, true);
}

void TZIDDiskTableData::BeforeChange(TZIDBaseCursor& cursor) {
  // Another session's counters left for its commit are written before this
  // change moves them on.
  if (pendingCounters_ != -1 && pendingCounters_ != cursor.SessionId()) SettlePendingCounters();
  if (!database_.MultiUser()) return;
  ReadCounters(cursor.SessionId());
  indexManager_->RefreshTemporaryIndexes(cursor.SessionId(), recordManager_->TableChangeCount);
}

bool TZIDDiskTableData::ReadCurrent(TZIDBaseCursor& cursor, const RecordID& id, uint8_t* buffer) {
  TZIDGetRecordRequest request;
  request.Mode = grmCurrent;
  request.Record = id;
  request.RecordBuffer = buffer;
  recordManager_->GetRecord(cursor.SessionId(), request);
  return request.Result == grOK;
}

// ---- reading ----

int32_t TZIDDiskTableData::ReadInStorageOrder(TZIDBaseCursor& cursor, int32_t mode) {
  TZIDGetRecordRequest request;
  request.Mode = mode;
  request.Record = cursor.CurrentRecordID;
  request.AtBeginning = cursor.AtBeginning;
  request.AtEnd = cursor.AtEnd;
  request.RecordBuffer = cursor.RecordBuffer.data();
  recordManager_->GetRecord(cursor.SessionId(), request, &cursor.ScanPage);
  TakeOutcome(cursor, request);
  return request.Result;
}

int TZIDDiskTableData::RangeSide(TZIDBaseCursor& cursor, const uint8_t* record) {
  const TZIDScanSearchCondition* start = cursor.RangeStart();
  const TZIDScanSearchCondition* end = cursor.RangeEnd();
  if ((!start && !end) || cursor.IndexObjectID == -1) return 0;
  TZIDBTreeRecordIndex& index = indexManager_->GetIndex(cursor.IndexObjectID);
  if (start) {
    const int c = index.CompareToBound(record, *start);
    if (c < 0 || (c == 0 && start->Kind == TZIDSearchKind::skGreater)) return -1;
  }
  if (end) {
    const int c = index.CompareToBound(record, *end);
    if (c > 0 || (c == 0 && end->Kind == TZIDSearchKind::skLess)) return 1;
  }
  return 0;
}

bool TZIDDiskTableData::Passes(TZIDBaseCursor& cursor, const uint8_t* record) {
  return RangeSide(cursor, record) == 0 && cursor.RecordPasses(record);
}

void TZIDDiskTableData::WalkView(TZIDBaseCursor& cursor, const std::function<bool(const RecordID&)>& visit) {
  const SessionID session = cursor.SessionId();
  TZIDBTreeRecordIndex& index = indexManager_->GetIndex(cursor.IndexObjectID);
  TZIDKeyPath path;
  const TZIDScanSearchCondition* start = cursor.RangeStart();
  if (!(start ? index.Search(session, *start, false, path) : index.Tree().First(session, path))) return;
  std::vector<uint8_t> buffer(cursor.RecordBuffer.size());
  do {
    const RecordID id = index.RecordAtPath(session, path);
    if (!ReadCurrent(cursor, id, buffer.data())) continue;
    const int side = RangeSide(cursor, buffer.data());
    if (side > 0) return;
    if (side == 0 && cursor.RecordPasses(buffer.data()) && !visit(id)) return;
  } while (index.Tree().Next(session, path));
}

int64_t TZIDDiskTableData::BoundNo(TZIDBaseCursor& cursor, bool last) {
  const TZIDScanSearchCondition* bound = last ? cursor.RangeEnd() : cursor.RangeStart();
  if (!bound) return last ? recordManager_->RecordCount : 1;
  const SessionID session = cursor.SessionId();
  TZIDBTreeRecordIndex& index = indexManager_->GetIndex(cursor.IndexObjectID);
  TZIDKeyPath path;
  if (!index.Search(session, *bound, last, path)) return last ? 0 : recordManager_->RecordCount + 1;
  const RecordID id = index.RecordAtPath(session, path);
  std::vector<uint8_t> buffer(cursor.RecordBuffer.size());
  if (!ReadCurrent(cursor, id, buffer.data()))
    throw EZIDException(kNativeIndexRecordNotRetrieved, "Cannot retrieve record for index");
  return index.RecordNo(session, buffer.data(), id);
}

int64_t TZIDDiskTableData::FirstInViewNo(TZIDBaseCursor& cursor) { return BoundNo(cursor, false); }

int32_t TZIDDiskTableData::ReadThroughIndex(TZIDBaseCursor& cursor, int32_t mode) {
  const SessionID session = cursor.SessionId();
  const TZIDIndexDef& def = indexManager_->Definition(cursor.IndexObjectID);
  if (def.Temporary) indexManager_->RefreshTemporaryIndexes(session, recordManager_->TableChangeCount);
  TZIDBTreeRecordIndex& index = indexManager_->GetIndex(cursor.IndexObjectID);
  TZIDGetRecordRequest request;
  request.Mode = mode;
  request.Record = cursor.CurrentRecordID;
  request.AtBeginning = cursor.AtBeginning;
  request.AtEnd = cursor.AtEnd;
  request.RecordBuffer = cursor.RecordBuffer.data();
  const bool forward = mode == grmNext;
  // A range's bound in the direction of travel is sought in the tree, from
  // either end of the view and from a record before it (an edit may have
  // moved the current record out of the range).
  const TZIDScanSearchCondition* seekBound = forward ? cursor.RangeStart() : cursor.RangeEnd();
  bool seek = seekBound && (forward ? request.AtBeginning : request.AtEnd);
  for (;;) {
    if (seek) {
      seek = false;
      TZIDKeyPath path;
      if (!index.Search(session, *seekBound, !forward, path)) {
        request.Result = forward ? grEOF : grBOF;
        break;
      }
      const RecordID id = index.RecordAtPath(session, path);
      if (!ReadCurrent(cursor, id, request.RecordBuffer))
        throw EZIDException(kNativeIndexRecordNotRetrieved, "Cannot retrieve record for index");
      request.Record = id;
      request.Result = grOK;
      request.AtBeginning = request.AtEnd = false;
      cursor.PositionCache.Fill(cursor.IndexObjectID, id, recordManager_->TableChangeCount, path);
      cursor.PositionCache.Commits = commits_;
    } else {
      // A position kept from before another session's commit may point
      // into pages the commit split.
      if (cursor.PositionCache.Commits != commits_) cursor.PositionCache.Clear();
      // The current record is read again to learn whether it is still
      // there, unless the position kept for it holds: no change of the
      // table since it was taken, so the record is where it was (and the
      // step starts from the kept path, not from its key).
      bool vanished = false;
      if (!request.AtBeginning && !request.AtEnd &&
          !cursor.PositionCache.Holds(cursor.IndexObjectID, request.Record, recordManager_->TableChangeCount))
        vanished = !ReadCurrent(cursor, request.Record, request.RecordBuffer);
      if (vanished) index.GetNeighbour(session, request, recordManager_->TableChangeCount, &cursor.PositionCache);
      else index.GetRecord(session, request, recordManager_->TableChangeCount, &cursor.PositionCache);
      cursor.PositionCache.Commits = commits_;
    }
    if (request.Result != grOK || !cursor.HasRestriction()) break;
    // A restricted cursor steps on over the records that do not pass, and
    // ends where the range does.
    const int side = RangeSide(cursor, request.RecordBuffer);
    if (forward ? side > 0 : side < 0) {
      request.Result = forward ? grEOF : grBOF;
      break;
    }
    if (side != 0) {
      seek = seekBound != nullptr;
      continue;
    }
    if (cursor.RecordPasses(request.RecordBuffer)) break;
  }
  TakeOutcome(cursor, request);
  return request.Result;
}

void TZIDDiskTableData::RefreshBitmap(TZIDBaseCursor& cursor) {
  if (!cursor.Bitmap) cursor.Bitmap = std::make_unique<TZIDRecordBitmap>(*recordManager_);
  TZIDRecordBitmap& bitmap = *cursor.Bitmap;
  // Built from one session's view: another session's commit changes what
  // every session reads without stepping the change count it was built at.
  if (bitmap.Active && !bitmap.IsStale() && bitmap.Commits == commits_) return;
  const SessionID session = cursor.SessionId();
  bitmap.Reset();
  bitmap.IndexOrder = false;
  bitmap.Resize(recordManager_->PositionUpperBound(session));
  std::vector<uint8_t> buffer(cursor.RecordBuffer.size());
  host_->ForEachRecord(session, [&](const RecordID& id, const uint8_t* record) {
    if (Passes(cursor, record)) bitmap.MarkPassing(id);
  });
  bitmap.ChangeCount = recordManager_->TableChangeCount;
  bitmap.Commits = commits_;
  bitmap.Active = true;
}

int32_t TZIDDiskTableData::ReadThroughBitmap(TZIDBaseCursor& cursor, int32_t mode) {
  RefreshBitmap(cursor);
  const TZIDRecordBitmap& bitmap = *cursor.Bitmap;
  RecordID target;
  bool found;
  if (mode == grmNext) {
    found = cursor.AtEnd         ? false
            : cursor.AtBeginning ? bitmap.First(target)
                                 : bitmap.Next(cursor.CurrentRecordID, target);
  } else {
    found = cursor.AtBeginning ? false
            : cursor.AtEnd     ? bitmap.Last(target)
                               : bitmap.Prior(cursor.CurrentRecordID, target);
  }
  TZIDGetRecordRequest request;
  if (!found) {
    request.Result = mode == grmNext ? grEOF : grBOF;
  } else {
    request.Mode = grmCurrent;
    request.Record = target;
    request.RecordBuffer = cursor.RecordBuffer.data();
    recordManager_->GetRecord(cursor.SessionId(), request, &cursor.ScanPage);
  }
  TakeOutcome(cursor, request);
  return request.Result;
}

int32_t TZIDDiskTableData::GetRecord(TZIDBaseCursor& cursor, int32_t mode) {
  std::lock_guard guard(database_.AccessGuard());
  return GetRecordGuarded(cursor, mode);
}

int32_t TZIDDiskTableData::GetRecordGuarded(TZIDBaseCursor& cursor, int32_t mode) {
  if (!recordManager_) throw EZIDException(kNativeGetRecordNoManager, "Nil pointer occured");
  if (!indexManager_) throw EZIDException(kNativeGetRecordNoIndexes, "Nil pointer occured");
  if (cursor.RecordBuffer.empty()) throw EZIDException(kNativeGetRecordNoBuffer, "Nil pointer occured");
  cursor.ReadLockRefused = false;
  if (!BeginRead(cursor)) {
    cursor.ReadLockRefused = true;
    return grNotFound;
  }
  ScopeExit end([&] { EndRead(cursor); });

  if (recordManager_->RecordCount == 0) {
    TZIDGetRecordRequest none;
    none.Result = grEOF;
    TakeOutcome(cursor, none);
    return grEOF;
  }
  const bool step = mode == grmNext || mode == grmPrior;
  if (step && !cursor.AtBeginning && !cursor.AtEnd && cursor.UsesScanConditions()) {
    std::vector<uint8_t> scratch(cursor.RecordBuffer.size());
    if (!ReadCurrent(cursor, cursor.CurrentRecordID, scratch.data())) return grNotFound;
  }
  if (step && cursor.IndexObjectID != -1) return ReadThroughIndex(cursor, mode);
  if (step && cursor.HasRestriction()) return ReadThroughBitmap(cursor, mode);
  const int32_t result = ReadInStorageOrder(cursor, mode);
  if (result == grOK && mode == grmCurrent && cursor.HasRestriction() && !Passes(cursor, cursor.RecordBuffer.data()))
    return grNotFound;
  return result;
}

const uint8_t* TZIDDiskTableData::NextOnScanPage(TZIDBaseCursor& cursor) {
  // What GetRecordGuarded would read otherwise than from the copy: through
  // an index or the visible records, or on a shared file (no copy kept,
  // and a read takes the table's read lock).
  if (!recordManager_ || cursor.AtBeginning || cursor.AtEnd || cursor.IndexObjectID != -1 || database_.MultiUser() ||
      cursor.HasRestriction() || cursor.UsesScanConditions())
    return nullptr;
  RecordID at = cursor.CurrentRecordID;
  const uint8_t* record = recordManager_->NextOnCopy(cursor.SessionId(), at, cursor.ScanPage);
  if (record) cursor.CurrentRecordID = at;
  return record;
}

// ---- changing ----

void TZIDDiskTableData::MarkInBitmap(TZIDBaseCursor& cursor) {
  if (!cursor.Bitmap || !cursor.Bitmap->Active) return;
  if (Passes(cursor, cursor.RecordBuffer.data())) cursor.Bitmap->MarkPassing(cursor.CurrentRecordID);
  else cursor.Bitmap->MarkNotPassing(cursor.CurrentRecordID);
}

bool TZIDDiskTableData::InsertRecord(TZIDBaseCursor& cursor) {
  std::lock_guard guard(database_.AccessGuard());
  if (!recordManager_ || !indexManager_) throw EZIDException(kNativeInsertRecordNoManager, "Nil pointer occured");
  if (cursor.RecordBuffer.empty()) throw EZIDException(kNativeInsertRecordNoBuffer, "Nil pointer occured");
  const SessionID session = cursor.SessionId();
  BeforeChange(cursor);
  ChangeScope change(*this, cursor);
  uint8_t* record = cursor.RecordBuffer.data();
  const auto blobs = BeginBlobChange(session, record, nullptr);
  RecordID id;
  if (!recordManager_->InsertRecord(session, record, id)) return false;
  try {
    indexManager_->InsertRecord(session, record, id);
  } catch (...) {
    // No index took the key (the index manager put back what it did):
    // the record leaves its page again.
    try {
      recordManager_->DeleteRecord(session, id);
    } catch (...) {}
    throw;
  }
  if (blobs) blobs->Finish();
  cursor.CurrentRecordID = id;
  MarkInBitmap(cursor);
  cursor.AtBeginning = false;
  cursor.AtEnd = false;
  CountersChanged(cursor);
  change.Commit();
  return true;
}

bool TZIDDiskTableData::UpdateRecord(TZIDBaseCursor& cursor) {
  std::lock_guard guard(database_.AccessGuard());
  if (!recordManager_ || !indexManager_) throw EZIDException(kNativeUpdateRecordNoManager, "Nil pointer occured");
  if (cursor.RecordBuffer.empty()) throw EZIDException(kNativeUpdateRecordNoBuffer, "Nil pointer occured");
  const SessionID session = cursor.SessionId();
  BeforeChange(cursor);
  ChangeScope change(*this, cursor);
  const RecordID id = cursor.CurrentRecordID;
  uint8_t* newRecord = cursor.RecordBuffer.data();
  // The keys to take out are those of the record as stored.
  std::vector<uint8_t> oldRecord(cursor.RecordBuffer.size());
  if (!ReadCurrent(cursor, id, oldRecord.data())) return false;
  const auto blobs = BeginBlobChange(session, newRecord, oldRecord.data());

  indexManager_->UpdateRecord(session, oldRecord.data(), newRecord, id, true);
  bool updated = false;
  try {
    updated = recordManager_->UpdateRecord(session, newRecord, id);
  } catch (...) {
    indexManager_->UpdateRecord(session, newRecord, oldRecord.data(), id, false, false);
    throw;
  }
  if (!updated) {
    indexManager_->UpdateRecord(session, newRecord, oldRecord.data(), id, false, false);
    return false;
  }
  try {
    indexManager_->UpdateRecord(session, oldRecord.data(), newRecord, id, false);
  } catch (...) {
    // The new keys did not go in: the record and its old keys come back.
    try {
      recordManager_->UpdateRecord(session, oldRecord.data(), id);
      indexManager_->UpdateRecord(session, newRecord, oldRecord.data(), id, false, false);
    } catch (...) {}
    throw;
  }
  if (blobs) blobs->Finish();
  MarkInBitmap(cursor);
  CountersChanged(cursor);
  change.Commit();
  return true;
}

bool TZIDDiskTableData::DeleteRecord(TZIDBaseCursor& cursor) {
  std::lock_guard guard(database_.AccessGuard());
  if (!recordManager_ || !indexManager_) throw EZIDException(kNativeDeleteRecordNoManager, "Nil pointer occured");
  BeforeChange(cursor);
  const RecordID id = cursor.CurrentRecordID;
  if (cursor.AtBeginning || cursor.AtEnd) return false;

  // Where the cursor goes afterwards: the next record, else the prior one.
  const std::vector<uint8_t> savedBuffer = cursor.RecordBuffer;
  bool hasTarget = false;
  RecordID target;
  if (GetRecord(cursor, grmNext) == grOK) {
    hasTarget = true;
    target = cursor.CurrentRecordID;
  }
  cursor.CurrentRecordID = id;
  cursor.AtBeginning = cursor.AtEnd = false;
  cursor.RecordBuffer = savedBuffer;
  if (!hasTarget && GetRecord(cursor, grmPrior) == grOK) {
    hasTarget = true;
    target = cursor.CurrentRecordID;
  }
  cursor.CurrentRecordID = id;
  cursor.AtBeginning = cursor.AtEnd = false;
  cursor.RecordBuffer = savedBuffer;

  if (RemoveStored(cursor, id) != TZIDDeleteOutcome::Deleted) return false;
  if (hasTarget) {
    cursor.AtBeginning = false;
    cursor.AtEnd = false;
    cursor.CurrentRecordID = target;
  } else {
    cursor.AtBeginning = true;
    cursor.AtEnd = false;
  }
  return true;
}

TZIDDeleteOutcome TZIDDiskTableData::DeleteRecordAt(TZIDBaseCursor& cursor, const RecordID& id) {
  std::lock_guard guard(database_.AccessGuard());
  if (!recordManager_ || !indexManager_) throw EZIDException(kNativeDeleteRecordNoManager, "Nil pointer occured");
  BeforeChange(cursor);
  const TZIDDeleteOutcome outcome = RemoveStored(cursor, id);
  if (outcome == TZIDDeleteOutcome::Deleted) {
    // The cursor stands on no record: its next read starts over.
    cursor.AtBeginning = true;
    cursor.AtEnd = false;
  }
  return outcome;
}

TZIDDeleteOutcome TZIDDiskTableData::RemoveStored(TZIDBaseCursor& cursor, const RecordID& id) {
  const SessionID session = cursor.SessionId();
  // The keys to take out are those of the record as stored now.
  std::vector<uint8_t>& stored = cursor.ScratchRecord;
  stored.resize(cursor.RecordBuffer.size());
  if (!ReadCurrent(cursor, id, stored.data())) return TZIDDeleteOutcome::Gone;
  ChangeScope change(*this, cursor);
  const int32_t changeBefore = recordManager_->TableChangeCount;
  const uint32_t commitsBefore = commits_;
  indexManager_->DeleteRecord(session, stored.data(), id);
  bool deleted = false;
  try {
    deleted = recordManager_->DeleteRecord(session, id);
  } catch (...) {
    indexManager_->InsertRecord(session, stored.data(), id, false);
    throw;
  }
  if (!deleted) {
    indexManager_->InsertRecord(session, stored.data(), id, false);
    return TZIDDeleteOutcome::Failed;
  }
  DeleteBlobValues(cursor, stored.data());
  CountersChanged(cursor);
  change.Commit();
  if (cursor.Bitmap && cursor.Bitmap->Active) {
    TZIDRecordBitmap& bitmap = *cursor.Bitmap;
    bitmap.MarkNotPassing(id);
    if (bitmap.ChangeCount == changeBefore && bitmap.Commits == commitsBefore && !cursor.UsesScanConditions()) {
      bitmap.ChangeCount = recordManager_->TableChangeCount;
      bitmap.Commits = commits_;
    }
  }
  cursor.PositionCache.Clear();
  return TZIDDeleteOutcome::Deleted;
}

// ---- counts and numbers ----

int64_t TZIDDiskTableData::RecordCount(TZIDBaseCursor& cursor) {
  std::lock_guard guard(database_.AccessGuard());
  RequireOpen(kNativeTableNotOpen);
  if (cursor.HasFilter() && cursor.IndexObjectID != -1 && (cursor.RangeStart() || cursor.RangeEnd())) {
    // A filter within a range (the user's, or the one the filter's own
    // condition sets on the index): the range's records are tested, not
    // the table's.
    if (!BeginRead(cursor)) throw EZIDException(kNativeRecordCountTableLocked, "Table is locked");
    ScopeExit end([&] { EndRead(cursor); });
    if (recordManager_->RecordCount == 0) return 0;
    if (indexManager_->Definition(cursor.IndexObjectID).Temporary)
      indexManager_->RefreshTemporaryIndexes(cursor.SessionId(), recordManager_->TableChangeCount);
    int64_t count = 0;
    WalkView(cursor, [&](const RecordID&) {
      ++count;
      return true;
    });
    return count;
  }
  if (cursor.HasRestriction() && cursor.IndexObjectID != -1 && !cursor.HasFilter()) {
    // A range alone: the distance between its two ends in the tree.
    if (!BeginRead(cursor)) throw EZIDException(kNativeRecordCountTableLocked, "Table is locked");
    ScopeExit end([&] { EndRead(cursor); });
    if (recordManager_->RecordCount == 0) return 0;
    if (indexManager_->Definition(cursor.IndexObjectID).Temporary)
      indexManager_->RefreshTemporaryIndexes(cursor.SessionId(), recordManager_->TableChangeCount);
    return std::max<int64_t>(0, BoundNo(cursor, true) - BoundNo(cursor, false) + 1);
  }
  // The bitmap is checked against the counters as the read lock finds them.
  if (!BeginRead(cursor)) throw EZIDException(kNativeRecordCountTableLocked, "Table is locked");
  ScopeExit end([&] { EndRead(cursor); });
  if (cursor.HasRestriction()) {
    RefreshBitmap(cursor);
    return cursor.Bitmap->Count();
  }
  return recordManager_->RecordCount;
}

int64_t TZIDDiskTableData::GetRecordNo(TZIDBaseCursor& cursor) {
  std::lock_guard guard(database_.AccessGuard());
  RequireOpen(kNativeTableNotOpen);
  if (cursor.AtBeginning || cursor.AtEnd) return -1;
  if (!BeginRead(cursor)) throw EZIDException(kNativeGetRecordNoTableLocked, "Table is locked");
  ScopeExit end([&] { EndRead(cursor); });
  if (recordManager_->RecordCount == 0) return -1;
  const SessionID session = cursor.SessionId();
  if (cursor.IndexObjectID != -1) {
    if (!ReadCurrent(cursor, cursor.CurrentRecordID, cursor.RecordBuffer.data())) return -1;
    TZIDBTreeRecordIndex& index = indexManager_->GetIndex(cursor.IndexObjectID);
    if (!cursor.HasRestriction()) return index.RecordNo(session, cursor.RecordBuffer.data(), cursor.CurrentRecordID);
    if (!Passes(cursor, cursor.RecordBuffer.data())) return -1;
    // A range alone: the distance from its first entry, from the tree.
    if (!cursor.HasFilter())
      return index.RecordNo(session, cursor.RecordBuffer.data(), cursor.CurrentRecordID) - FirstInViewNo(cursor) + 1;
    // Rank among the visible records in index order.
    int64_t rank = 0, found = -1;
    WalkView(cursor, [&](const RecordID& id) {
      ++rank;
      if (id != cursor.CurrentRecordID) return true;
      found = rank;
      return false;
    });
    return found;
  }
  if (cursor.HasRestriction()) {
    RefreshBitmap(cursor);
    return cursor.Bitmap->NumberOf(cursor.CurrentRecordID);
  }
  return recordManager_->NumberOfRecord(session, cursor.CurrentRecordID);
}

void TZIDDiskTableData::SetRecordNo(TZIDBaseCursor& cursor, int64_t number) {
  std::lock_guard guard(database_.AccessGuard());
  RequireOpen(kNativeTableNotOpen);
  const int64_t count = RecordCount(cursor);
  if (count <= 0) return;
  if (!BeginRead(cursor)) throw EZIDException(kNativeSetRecordNoTableLocked, "Table is locked");
  ScopeExit end([&] { EndRead(cursor); });
  number = std::clamp<int64_t>(number, 1, count);
  const SessionID session = cursor.SessionId();
  RecordID target;
  if (cursor.IndexObjectID != -1) {
    TZIDBTreeRecordIndex& index = indexManager_->GetIndex(cursor.IndexObjectID);
    if (!cursor.HasRestriction()) {
      target = index.RecordAtNo(session, number);
    } else if (!cursor.HasFilter()) {
      target = index.RecordAtNo(session, FirstInViewNo(cursor) + number - 1);
    } else {
      int64_t rank = 0;
      bool found = false;
      WalkView(cursor, [&](const RecordID& id) {
        if (++rank != number) return true;
        target = id;
        found = true;
        return false;
      });
      if (!found) return;
    }
  } else if (cursor.HasRestriction()) {
    RefreshBitmap(cursor);
    if (!cursor.Bitmap->RecordAt(number, target)) return;
  } else {
    target = recordManager_->RecordAtNumber(session, number);
  }
  cursor.AtBeginning = false;
  cursor.AtEnd = false;
  cursor.CurrentRecordID = target;
  ReadCurrent(cursor, target, cursor.RecordBuffer.data());
}

bool TZIDDiskTableData::FindKey(TZIDBaseCursor& cursor, const TZIDScanSearchCondition& condition) {
  return SeekFirst(cursor, &condition, nullptr, {});
}

bool TZIDDiskTableData::SeekFirst(TZIDBaseCursor& cursor, const TZIDScanSearchCondition* from,
                                  const TZIDScanSearchCondition* until,
                                  const std::function<bool(const uint8_t*)>& accept) {
  std::lock_guard guard(database_.AccessGuard());
  RequireOpen(kNativeTableNotOpen);
  if (cursor.IndexObjectID == -1) {
    throw EZIDException(kNativeNoIndexForKey,
                        "No active index is set for Key search. Set Table.IndexName to the index on search fields.");
  }
  if (!BeginRead(cursor)) throw EZIDException(kNativeFindKeyTableLocked, "Table is locked");
  ScopeExit end([&] { EndRead(cursor); });
  const SessionID session = cursor.SessionId();
  if (indexManager_->Definition(cursor.IndexObjectID).Temporary)
    indexManager_->RefreshTemporaryIndexes(session, recordManager_->TableChangeCount);
  TZIDBTreeRecordIndex& index = indexManager_->GetIndex(cursor.IndexObjectID);
  // From the condition's start, else from the view's; a view's start past
  // the condition's is sought once instead of walked up to.
  const TZIDScanSearchCondition* viewStart = cursor.RangeStart();
  bool seekView = from && viewStart;
  const TZIDScanSearchCondition* start = from ? from : viewStart;
  // Where the cursor stands, while the tree is as it was there: a key near
  // it (the next of keys sought in ascending order, as a join's inner side
  // seeks them) is found on its leaf or the next without a descent.
  const TZIDIndexPositionCache& at = cursor.PositionCache;
  const bool near = at.Commits == commits_ && !indexManager_->Definition(cursor.IndexObjectID).Temporary &&
                    at.Holds(cursor.IndexObjectID, cursor.CurrentRecordID, recordManager_->TableChangeCount);
  TZIDKeyPath path;
  // The first entry's row comes with the search, read on its leaf.
  RecordID id;
  if (!(start ? index.Search(session, *start, false, path, near ? &at.Path : nullptr, &id)
              : index.Tree().First(session, path)))
    return false;
  bool found = start != nullptr;
  // The first entry meeting the condition that the cursor's range and
  // filter and `accept` let through: an exact search stops where the key
  // changes, any other at `until` or where the range ends.
  std::vector<uint8_t>& buffer = cursor.ScratchRecord;
  buffer.resize(cursor.RecordBuffer.size());
  for (;;) {
    if (!found) id = index.RecordAtPath(session, path);
    found = false;
    if (!ReadCurrent(cursor, id, buffer.data()))
      throw EZIDException(kNativeIndexRecordNotRetrieved, "Cannot retrieve record for index");
    if (from && from->Kind == TZIDSearchKind::skEqual && index.CompareToBound(buffer.data(), *from) != 0) return false;
    if (until) {
      const int c = index.CompareToBound(buffer.data(), *until);
      if (c > 0 || (c == 0 && until->Kind == TZIDSearchKind::skLess)) return false;
    }
    const int side = cursor.HasRestriction() ? RangeSide(cursor, buffer.data()) : 0;
    if (side > 0) return false;
    if (side < 0 && seekView) {
      seekView = false;
      if (!index.Search(session, *viewStart, false, path, nullptr, &id)) return false;
      found = true;
      continue;
    }
    if (side == 0 && (!cursor.HasRestriction() || cursor.RecordPasses(buffer.data())) &&
        (!accept || accept(buffer.data())))
      break;
    if (!index.Tree().Next(session, path)) return false;
  }
  cursor.RecordBuffer.swap(buffer);
  cursor.CurrentRecordID = id;
  cursor.AtBeginning = false;
  cursor.AtEnd = false;
  cursor.PositionCache.Fill(cursor.IndexObjectID, id, recordManager_->TableChangeCount, path);
  cursor.PositionCache.Commits = commits_;
  return true;
}

bool TZIDDiskTableData::SeekFirstStored(TZIDBaseCursor& cursor, int32_t indexID, const TZIDScanSearchCondition* from,
                                        const TZIDScanSearchCondition* until,
                                        const std::function<bool(const uint8_t*)>& accept) {
  std::lock_guard guard(database_.AccessGuard());
  RequireOpen(kNativeTableNotOpen);
  if (!BeginRead(cursor)) throw EZIDException(kNativeFindKeyTableLocked, "Table is locked");
  ScopeExit end([&] { EndRead(cursor); });
  const SessionID session = cursor.SessionId();
  if (indexManager_->Definition(indexID).Temporary)
    indexManager_->RefreshTemporaryIndexes(session, recordManager_->TableChangeCount);
  TZIDBTreeRecordIndex& index = indexManager_->GetIndex(indexID);
  TZIDKeyPath path;
  if (!(from ? index.Search(session, *from, false, path) : index.Tree().First(session, path))) return false;
  // Every entry between the bounds; of those the cursor's view and
  // `accept` let through, the one stored first.
  std::vector<uint8_t> buffer(cursor.RecordBuffer.size());
  bool found = false;
  RecordID best;
  int64_t bestPosition = 0;
  do {
    const RecordID id = index.RecordAtPath(session, path);
    if (!ReadCurrent(cursor, id, buffer.data()))
      throw EZIDException(kNativeIndexRecordNotRetrieved, "Cannot retrieve record for index");
    if (until) {
      const int c = index.CompareToBound(buffer.data(), *until);
      if (c > 0 || (c == 0 && until->Kind == TZIDSearchKind::skLess)) break;
    }
    const int64_t position = recordManager_->RecordIDToPosition(id);
    if (found && position >= bestPosition) continue;
    if (!Passes(cursor, buffer.data()) || (accept && !accept(buffer.data()))) continue;
    found = true;
    best = id;
    bestPosition = position;
  } while (index.Tree().Next(session, path));
  if (!found) return false;
  if (!ReadCurrent(cursor, best, cursor.RecordBuffer.data()))
    throw EZIDException(kNativeIndexRecordNotRetrieved, "Cannot retrieve record for index");
  cursor.CurrentRecordID = best;
  cursor.AtBeginning = false;
  cursor.AtEnd = false;
  return true;
}

RecordID TZIDDiskTableData::RecordAtNumber(TZIDBaseCursor& cursor, int64_t number) {
  std::lock_guard guard(database_.AccessGuard());
  RequireOpen(kNativeTableNotOpen);
  if (!BeginRead(cursor)) throw EZIDException(kNativeRecordAtNumberTableLocked, "Table is locked");
  ScopeExit end([&] { EndRead(cursor); });
  return recordManager_->RecordAtNumber(cursor.SessionId(), number);
}

int64_t TZIDDiskTableData::NumberOfRecord(TZIDBaseCursor& cursor, const RecordID& id) {
  std::lock_guard guard(database_.AccessGuard());
  RequireOpen(kNativeTableNotOpen);
  if (!BeginRead(cursor)) throw EZIDException(kNativeNumberOfRecordTableLocked, "Table is locked");
  ScopeExit end([&] { EndRead(cursor); });
  return recordManager_->NumberOfRecord(cursor.SessionId(), id);
}

}  // namespace zid
