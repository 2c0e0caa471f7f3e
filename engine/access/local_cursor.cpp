// The local cursor's open, close, reading and record operations.
#include "access/local_cursor.h"

#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "access/local_session.h"
#include "access/table_databases.h"
#include "common/exception.h"
#include "common/native_codes.h"
#include "common/platform.h"
#include "disk/name_compare.h"
#include "table/field_types.h"
#include "table/scope_exit.h"
#include "table/value_compare.h"

namespace zid {

namespace {
// Table lock kinds.
constexpr int kLockEdit = 2, kLockTransaction = 3, kLockWrite = 4, kLockRecord = 5;

// The locks a post or a delete takes for itself, given back on every path:
// the record lock of a delete, then the step's table lock (kind 4 outside a
// transaction; inside one, kind 3 stays until the transaction ends) and the
// kind 2 that the step's commit or rollback takes to keep a record lock the
// step still holds (the end of a transaction moves every record lock under
// kind 2). Release() reports failures; a scope left by an exception gives
// them back quietly.
class StepLocks {
 public:
  StepLocks(TZIDDiskTableData& table, SessionID session, bool multiUser, bool inTransaction,
            const RecordID* record = nullptr)
      : table_(table),
        session_(session),
        record_(multiUser && record ? *record : RecordID{}),
        holdsRecord_(multiUser && record),
        holdsTable_(multiUser && !inTransaction),
        heldEdit_(holdsTable_ && table.HoldsTableLock(session, kLockEdit)) {}
  StepLocks(const StepLocks&) = delete;
  StepLocks& operator=(const StepLocks&) = delete;
  ~StepLocks() {
    try {
      Release();
    } catch (...) {}
  }
  void Release() {
    if (holdsRecord_) {
      holdsRecord_ = false;
      table_.UnlockRecord(session_, record_);
    }
    if (!holdsTable_) return;
    holdsTable_ = false;
    table_.ReleaseTableLock(session_, kLockWrite, true);
    if (!heldEdit_) table_.ReleaseTableLock(session_, kLockEdit, true);
  }

 private:
  TZIDDiskTableData& table_;
  SessionID session_;
  RecordID record_;
  bool holdsRecord_;
  bool holdsTable_;
  bool heldEdit_;
};
}  // namespace

TZIDLocalCursor::TZIDLocalCursor(std::shared_ptr<TZIDLocalSession> session, std::string tableName,
                                 TZIDCursorOptions options)
    : TZIDCursor(std::move(session), std::move(tableName), options) {}

TZIDLocalCursor::~TZIDLocalCursor() {
  try {
    CloseTable();
  } catch (...) {}
}

TZIDDatabaseData& TZIDLocalCursor::Tables() {
  if (!tables_) tables_ = ZIDTableDatabase(*session_);
  return *tables_;
}

TZIDDiskTableData& TZIDLocalCursor::TableData() const {
  if (!table_) throw EZIDException(kNativeCursorTableNil, "Pointer is nil");
  return *table_;
}

bool TZIDLocalCursor::MultiUser() const { return TableData().Database().MultiUser(); }

void TZIDLocalCursor::CreateTable(const TZIDFieldDefs& fields, const TZIDIndexDefs& indexes,
                                  const TZIDConstraintDefs& constraints) {
  TZIDDatabaseData& tables = Tables();
  std::lock_guard<std::recursive_mutex> guard(tables.AccessGuard());
  if (tables.TableExists(tableName_)) DeleteTable();
  TZIDDiskTableData& table = tables.FindOrCreateTableData(tableName_);
  try {
    table.CreateTable(fields, indexes, constraints);
  } catch (...) {
    tables.FreeTableData(table);
    throw;
  }
  tables.FreeTableData(table);
}

void TZIDLocalCursor::DeleteTable() {
  TZIDDatabaseData& tables = Tables();
  std::lock_guard<std::recursive_mutex> guard(tables.AccessGuard());
  if (!tables.TableExists(tableName_)) throw EZIDException(kNativeTableNotFound, "Table '%s' not found", tableName_);
  TZIDDiskTableData& table = tables.FindOrCreateTableData(tableName_);
  try {
    table.DeleteTable(*this);
  } catch (...) {
    tables.FreeTableData(table);
    throw;
  }
  tables.FreeTableData(table);
}

void TZIDLocalCursor::OpenTable() {
  if (isOpen_) return;
  TZIDDatabaseData& tables = Tables();
  std::lock_guard<std::recursive_mutex> guard(tables.AccessGuard());
  TZIDDiskTableData& table = tables.FindOrCreateTableData(tableName_);
  try {
    table.OpenTable(*this);
  } catch (...) {
    tables.FreeTableData(table);
    throw;
  }
  table_ = &table;
  ScanPage = {};
  if (session_->readOnly) options_.ReadOnly = true;
  AtBeginning = true;
  AtEnd = false;
  CurrentRecordID = RecordID{};
  indexDefs_.Assign(table.IndexManager()->IndexDefs());
  constraintDefs_.Assign(table.ConstraintManager()->ConstraintDefs());
  SetIndexName(indexName_);
  isOpen_ = true;
}

void TZIDLocalCursor::BuildFieldLists() {
  std::lock_guard<std::recursive_mutex> guard(Tables().AccessGuard());
  // Read through the const view: the table's field manager keeps its record
  // size, which every record read and write asks for.
  const TZIDBaseFieldManager& tableFields = *TableData().FieldManager();
  fields_.FieldDefs().Assign(tableFields.FieldDefs());
  fields_.Prepare();
  layout_.RecordDataSize = fields_.FieldCount() == 0 ? 0 : fields_.MemoryRecordSize();
  const TZIDFieldDefs& defs = std::as_const(fields_).FieldDefs();
  hasBlobFields_ = false;
  for (int i = 0; i < defs.Count(); ++i)
    if (IsBlobStorageType(defs[i].StorageType())) hasBlobFields_ = true;
  holdsFoundRecord_ = false;
}

void TZIDLocalCursor::CloseTable() {
  // No stream outlives the cursor's table: callers still holding one find
  // it closed.
  FreeBlobs(nullptr);
  if (!table_) {
    isOpen_ = false;
    return;
  }
  std::lock_guard<std::recursive_mutex> guard(Tables().AccessGuard());
  TZIDDiskTableData& table = *table_;
  table_ = nullptr;
  isOpen_ = false;
  // The copy of the last page read belongs to the table's record manager.
  ScanPage = {};
  try {
    table.CloseTable(*this);
  } catch (...) {
    tables_->FreeTableData(table);
    throw;
  }
  tables_->FreeTableData(table);
}

void TZIDLocalCursor::BeginTableAccess() { Tables().AccessGuard().lock(); }
void TZIDLocalCursor::EndTableAccess() { Tables().AccessGuard().unlock(); }

bool TZIDLocalCursor::LockTable(int kind) {
  std::lock_guard<std::recursive_mutex> guard(Tables().AccessGuard());
  return TableData().AcquireTableLock(SessionId(), kind, false, kEditLockPauseMs, kEditLockAttempts);
}

bool TZIDLocalCursor::UnlockTable(int kind) {
  std::lock_guard<std::recursive_mutex> guard(Tables().AccessGuard());
  return TableData().ReleaseTableLock(SessionId(), kind, false);
}

void TZIDLocalCursor::InitRecordBuffer(uint8_t* buffer, bool applyDefaults) {
  fields_.InitRecord(buffer, applyDefaults && !options_.BareRecords);
}

int64_t TZIDLocalCursor::VisibleRecordCount() { return TableData().RecordCount(*this); }

int TZIDLocalCursor::ReadRecord(uint8_t* buffer, int mode) {
  std::lock_guard<std::recursive_mutex> guard(Tables().AccessGuard());
  holdsFoundRecord_ = false;
  const int result = TableData().GetRecordGuarded(*this, mode);
  if (result == 0 && buffer) {
    // The buffer takes another record: the streams and values of the one it
    // held go first.
    FreeBlobs(buffer);
    std::memcpy(buffer, RecordBuffer.data(), RecordBuffer.size());
  }
  return result;
}

int TZIDLocalCursor::ReadRecordInPlace(int mode, const uint8_t*& record, bool guardHeld) {
  std::recursive_mutex& accessGuard = Tables().AccessGuard();
  std::unique_lock<std::recursive_mutex> guard(accessGuard, std::defer_lock);
  if (!guardHeld) guard.lock();
  holdsFoundRecord_ = false;
  TZIDDiskTableData& table = TableData();
  if (mode == grmNext) {
    record = table.NextOnScanPage(*this);
    if (record) return grOK;
  }
  if (guardHeld) {
    accessGuard.unlock();
    accessGuard.lock();
  }
  const int result = table.GetRecordGuarded(*this, mode);
  record = result == grOK ? RecordBuffer.data() : nullptr;
  return result;
}

int TZIDLocalCursor::ReadFoundRecord(uint8_t* buffer) {
  // Only right after the key search that read it; a restriction is checked
  // by the full read, as FindKey does not check it.
  std::lock_guard<std::recursive_mutex> guard(Tables().AccessGuard());
  const bool held = holdsFoundRecord_ && heldRecordID_ == CurrentRecordID && !AtBeginning && !AtEnd;
  holdsFoundRecord_ = false;
  if (!held || HasRestriction()) return ReadRecord(buffer, 0);
  if (buffer) {
    FreeBlobs(buffer);
    std::memcpy(buffer, RecordBuffer.data(), RecordBuffer.size());
  }
  return grOK;
}

bool TZIDLocalCursor::FindKey(const uint8_t* keyBuffer, int32_t columns) {
  return SearchKey(keyBuffer, columns, TZIDSearchKind::skEqual, false);
}

bool TZIDLocalCursor::SearchKey(const uint8_t* keyBuffer, int32_t columns, TZIDSearchKind kind, bool partial) {
  std::lock_guard<std::recursive_mutex> guard(Tables().AccessGuard());
  const TZIDScanSearchCondition condition{keyBuffer, columns, kind, partial};
  holdsFoundRecord_ = false;
  const bool found = TableData().FindKey(*this, condition);
  // FindKey read the record into RecordBuffer at the position it set.
  if (found) {
    holdsFoundRecord_ = true;
    heldRecordID_ = CurrentRecordID;
  }
  return found;
}

bool TZIDLocalCursor::SeekRecord(int32_t alongIndex, const TZIDScanSearchCondition* from,
                                 const TZIDScanSearchCondition* until, const TZIDRecordFilter& accept) {
  // Bounds on the active index are sought in the tree, and so are bounds
  // on any index in storage order; without them every record is walked.
  const bool along = alongIndex != -1 && alongIndex == IndexObjectID;
  const bool stored = alongIndex != -1 && IndexObjectID == -1;
  if ((!along && !stored) || (!from && !until)) return TZIDCursor::SeekRecord(alongIndex, from, until, accept);
  std::lock_guard<std::recursive_mutex> guard(Tables().AccessGuard());
  holdsFoundRecord_ = false;
  const bool found = along ? TableData().SeekFirst(*this, from, until, accept)
                           : TableData().SeekFirstStored(*this, alongIndex, from, until, accept);
  if (found) {
    holdsFoundRecord_ = true;
    heldRecordID_ = CurrentRecordID;
  }
  return found;
}

int32_t TZIDLocalCursor::IndexFitting(const std::vector<int>& fieldNos, bool caseInsensitive) const {
  const TZIDIndexDefs& defs = indexDefs_;
  for (int i = 0; i < defs.Count(); ++i) {
    const TZIDIndexDef& def = defs[i];
    if (def.Columns.size() < fieldNos.size()) continue;
    bool fits = true;
    for (size_t c = 0; c < fieldNos.size() && fits; ++c) {
      const TZIDIndexColumn& column = def.Columns[c];
      fits = SameNameIgnoringCase(column.FieldName, CursorFields()[fieldNos[c]].Name) &&
             column.CaseInsensitive == caseInsensitive;
    }
    if (fits) return def.ObjectID;
  }
  return -1;
}

bool TZIDLocalCursor::LocateRecord(const std::vector<int>& fieldNos, const std::vector<TZIDVariant>& values,
                                   const TZIDLocateOptions& options) {
  if (fieldNos.empty() || fieldNos.size() != values.size())
    throw EZIDException(kNativeLocateValueCount, "Locate needs one value for each field");
  for (int fieldNo : fieldNos) CheckFieldNo(fieldNo);
  std::lock_guard<std::recursive_mutex> guard(Tables().AccessGuard());
  holdsFoundRecord_ = false;
  // Through an index on the fields: a search in that order (a range is a
  // range of the cursor's own index, so then the records are walked).
  const int32_t fitting = HasRange() ? -1 : IndexFitting(fieldNos, options.CaseInsensitive);
  if (fitting != -1) {
    std::vector<uint8_t> key = AllocRecordBuffer();
    fields_.InitRecord(key.data(), false);
    for (size_t i = 0; i < fieldNos.size(); ++i) SetFieldValue(fieldNos[i], key.data(), values[i]);
    const int32_t own = IndexObjectID;
    IndexObjectID = fitting;
    bool found = false;
    try {
      const TZIDScanSearchCondition condition{key.data(), static_cast<int32_t>(fieldNos.size()),
                                              TZIDSearchKind::skEqual, options.PartialKey};
      found = TableData().FindKey(*this, condition);
    } catch (...) {
      IndexObjectID = own;
      PositionCache.Clear();
      throw;
    }
    IndexObjectID = own;
    PositionCache.Clear();
    // The index's order and the values' may differ for a text that is
    // cut in the key: the record itself decides.
    if (found && FieldsMatch(RecordBuffer.data(), fieldNos, values, options)) {
      holdsFoundRecord_ = true;
      heldRecordID_ = CurrentRecordID;
      return true;
    }
    if (!found) return false;
  }
  const TZIDCursorPosition saved = SavePosition();
  GoToBeginning();
  try {
    while (TableData().GetRecord(*this, 1) == 0) {
      if (FieldsMatch(RecordBuffer.data(), fieldNos, values, options)) {
        holdsFoundRecord_ = true;
        heldRecordID_ = CurrentRecordID;
        return true;
      }
    }
  } catch (...) {
    RestorePosition(saved);
    throw;
  }
  RestorePosition(saved);
  return false;
}

void TZIDLocalCursor::GoToRecNo(int64_t number) { TableData().SetRecordNo(*this, number); }

int64_t TZIDLocalCursor::CurrentRecNo() { return TableData().GetRecordNo(*this); }

void TZIDLocalCursor::GoToBeginning() {
  AtBeginning = true;
  AtEnd = false;
}

void TZIDLocalCursor::GoToEnd() {
  AtBeginning = false;
  AtEnd = true;
}

int TZIDLocalCursor::PrepareInsert(uint8_t*) { return SetResult(csOK); }

bool TZIDLocalCursor::ReadAfresh(const RecordID& id) {
  const TZIDCursorPosition saved = SavePosition();
  SetCurrentRecordID(id);
  const bool found = TableData().GetRecord(*this, 0) == 0;
  RestorePosition(saved);
  return found;
}

void TZIDLocalCursor::ReleaseEditLocks(const RecordID& id) {
  if (!editLocksHeld_) return;
  editLocksHeld_ = false;
  TZIDDiskTableData& table = TableData();
  const SessionID session = SessionId();
  table.UnlockRecord(session, id);
  if (table.HoldsTableLock(session, kLockEdit)) table.ReleaseTableLock(session, kLockEdit, true);
  else if (InTransaction()) table.ReleaseTableLock(session, kLockTransaction, true);
}

int TZIDLocalCursor::PrepareUpdate(uint8_t* buffer) {
  std::lock_guard<std::recursive_mutex> guard(Tables().AccessGuard());
  SetResult(csOK);
  if (!MultiUser()) return csOK;
  const SessionID session = SessionId();
  const int kind = InTransaction() ? kLockTransaction : kLockEdit;
  if (!TableData().AcquireTableLock(session, kind, false, kEditLockPauseMs, kEditLockAttempts))
    return SetResult(csTableLocked);
  const RecordID id = CurrentRecordID;
  if (!TableData().LockRecord(session, id, kRecordLockPauseMs, kRecordLockAttempts)) {
    // The caller asks again: in the place its wait for the table had.
    TableData().KeepLockPlace(session, kind);
    TableData().ReleaseTableLock(session, kind, true);
    return SetResult(csRecordLocked);
  }
  editLocksHeld_ = true;
  // The record as it is now must still be the one the caller read.
  int status = csOK;
  try {
    if (!ReadAfresh(id)) status = csUpdateDeleted;
    else if (!fields_.RecordsEqual(RecordBuffer.data(), buffer)) status = csUpdateModified;
  } catch (...) {
    ReleaseEditLocks(id);
    throw;
  }
  if (status == csUpdateModified) TableData().KeepLockPlace(session, kind);
  if (status != csOK) ReleaseEditLocks(id);
  return SetResult(status);
}

int TZIDLocalCursor::CancelChange(uint8_t* buffer, bool insert) {
  std::lock_guard<std::recursive_mutex> guard(Tables().AccessGuard());
  SetResult(csOK);
  if (buffer) FreeBlobs(buffer);
  if (!insert) ReleaseEditLocks(CurrentRecordID);
  return csOK;
}

bool TZIDLocalCursor::AcquireOutsideGuard(int kind, int attempts, int sleepMs) {
  // The wait ends when the lock is given back (or the limit of the
  // attempts' pauses is reached); the access guard is left around it, so
  // that the other sessions of the process go on meanwhile.
  std::recursive_mutex& accessGuard = Tables().AccessGuard();
  std::lock_guard<std::recursive_mutex> guard(accessGuard);
  const uint32_t limitMs = static_cast<uint32_t>(attempts) * static_cast<uint32_t>(sleepMs);
  return TableData().AcquireTableLockWithin(SessionId(), kind, limitMs, sleepMs, &accessGuard);
}

int TZIDLocalCursor::StoreRecord(uint8_t* buffer, const uint8_t* oldRecord, bool insert) {
  const bool multiUser = MultiUser();
  const bool inTransaction = InTransaction();
  const int postKind = inTransaction ? kLockTransaction : kLockWrite;
  if (multiUser && !AcquireOutsideGuard(postKind, kPostLockAttempts, kPostSleepMs)) return SetResult(csTableLocked);

  std::lock_guard<std::recursive_mutex> guard(Tables().AccessGuard());
  holdsFoundRecord_ = false;
  TZIDDiskTableData& table = TableData();
  const SessionID session = SessionId();
  StepLocks stepLocks(table, session, multiUser, inTransaction);
  const size_t size = static_cast<size_t>(layout_.RecordDataSize);
  // Values written through streams still open become the record's before it
  // is checked and stored (a NOT NULL BLOB field sees its new value).
  CloseBlobs(buffer);
  const RecordID bufferID = layout_.GetRecordID(buffer);
  SetResult(csOK);
  try {
    if (insert) {
      if (multiUser) table.ReadCounters(session);
      table.FieldManager()->ApplyAutoincValues(buffer, &session_->lastValues);
    }
    table.CheckConstraints(session, buffer, true, insert ? RecordID{} : bufferID, insert, insert ? nullptr : oldRecord);
  } catch (const std::exception& e) {
    // Nothing is stored; an edit keeps its record lock for another try.
    stepLocks.Release();
    return SetResult(csPrepareError, e.what());
  }

  int status = csOK;
  if (insert) {
    std::memcpy(RecordBuffer.data(), buffer, size);
    status = table.InsertRecord(*this) ? csOK : csAddError;
    layout_.SetRecordID(buffer, CurrentRecordID);
    layout_.SetBookmarkFlag(buffer, bfInserted);

  } else {
    // The edit's locks go whatever the outcome, also when the update fails
    // with an error (the dataset stays in edit mode; a new try re-reads).
    ScopeExit editRelease([&] { ReleaseEditLocks(bufferID); });
    if (!ReadAfresh(bufferID)) {
      status = csUpdateDeleted;
    } else if (oldRecord && fields_.RecordsEqual(RecordBuffer.data(), oldRecord)) {
      const TZIDCursorPosition saved = SavePosition();
      SetCurrentRecordID(bufferID);
      std::memcpy(RecordBuffer.data(), buffer, size);
      status = table.UpdateRecord(*this) ? csOK : csUpdateError;
      if (status != csOK) RestorePosition(saved);
    } else {
      status = csUpdateModified;
    }
    ReleaseEditLocks(bufferID);
  }
  if (status == csOK) HoldStoredRecord();
  stepLocks.Release();
  return SetResult(status);
}

void TZIDLocalCursor::HoldStoredRecord() {
  // BLOB fields are read back through their own steps.
  if (hasBlobFields_) return;
  // The working record goes through the conversions a store and a read
  // make (stored form and back), so it is what a read of the record gives.
  const TZIDBaseFieldManager& fields = *TableData().FieldManager();
  storedScratch_.resize(static_cast<size_t>(fields.StoredRecordSize()));
  fields.MemoryToStored(RecordBuffer.data(), storedScratch_.data());
  fields.StoredToMemory(storedScratch_.data(), RecordBuffer.data());
  holdsFoundRecord_ = true;
  heldRecordID_ = CurrentRecordID;
}

int TZIDLocalCursor::LockForDelete(int kind, const RecordID& id) {
  // The record is asked for once per taking of the table lock, which is
  // given back before each pause: the session holding the record may be
  // reading it or posting it, which needs this table lock gone. Waiting for
  // the record under the table lock would hold both sessions up until the
  // record lock's time ran out.
  // The record's holder is waited for until it gives a record lock back
  // (or a pause), within the record wait's limit.
  const uint64_t start = ZIDTickCount();
  const uint64_t budget = uint64_t(kRecordLockAttempts) * uint64_t(kRecordLockPauseMs);
  for (;;) {
    if (!AcquireOutsideGuard(kind, kDeleteLockAttempts, kDeleteSleepMs)) return csTableLocked;
    {
      std::lock_guard<std::recursive_mutex> guard(Tables().AccessGuard());
      // A record lock of its own on the table refuses every try.
      const bool ownRecordLock = TableData().HoldsTableLock(SessionId(), kLockRecord);
      if (!ownRecordLock && TableData().LockRecord(SessionId(), id, kRecordLockPauseMs, 1)) return csOK;
      TableData().ReleaseTableLock(SessionId(), kind, true);
      if (ownRecordLock) return csRecordLocked;
    }
    const uint64_t spent = ZIDTickCount() - start;
    if (spent >= budget) return csRecordLocked;
    TableData().AwaitRecordRelease(static_cast<uint32_t>(std::min<uint64_t>(budget - spent, kRecordLockPauseMs)));
  }
}

int TZIDLocalCursor::DeleteRecord(uint8_t* buffer) {
  const RecordID id = layout_.GetRecordID(buffer);
  return DeleteLocked(id, [&](TZIDDiskTableData& table) {
    // The stored record must still be the one the caller holds, byte for byte.
    if (!ReadAfresh(id)) return csDeleteDeleted;
    if (std::memcmp(RecordBuffer.data(), buffer, static_cast<size_t>(layout_.RecordDataSize)) != 0)
      return csDeleteModified;
    const TZIDCursorPosition saved = SavePosition();
    SetCurrentRecordID(id);
    if (!table.DeleteRecord(*this)) {
      RestorePosition(saved);
      return csDeleteError;
    }
    FreeBlobs(buffer);
    return csOK;
  });
}

int TZIDLocalCursor::DeleteRecordAt(const RecordID& id) {
  return DeleteLocked(id, [&](TZIDDiskTableData& table) {
    switch (table.DeleteRecordAt(*this, id)) {
      case TZIDDeleteOutcome::Deleted:
        return csOK;
      case TZIDDeleteOutcome::Gone:
        return csDeleteDeleted;
      case TZIDDeleteOutcome::Failed:
        break;
    }
    return csDeleteError;
  });
}

int TZIDLocalCursor::HoldTableForChanges() {
  SetResult(csOK);
  if (!MultiUser() || !InTransaction()) return csOK;
  if (!AcquireOutsideGuard(kLockTransaction, kPostLockAttempts, kPostSleepMs)) return SetResult(csTableLocked);
  return csOK;
}

int TZIDLocalCursor::DeleteLocked(const RecordID& id, const std::function<int(TZIDDiskTableData&)>& step) {
  holdsFoundRecord_ = false;
  const bool multiUser = MultiUser();
  const bool inTransaction = InTransaction();
  const int kind = inTransaction ? kLockTransaction : kLockWrite;
  if (multiUser) {
    const int status = LockForDelete(kind, id);
    if (status != csOK) return SetResult(status);
  }

  std::lock_guard<std::recursive_mutex> guard(Tables().AccessGuard());
  TZIDDiskTableData& table = TableData();
  StepLocks stepLocks(table, SessionId(), multiUser, inTransaction, &id);
  const int status = step(table);
  stepLocks.Release();
  return SetResult(status);
}

// ---------------------------------------------------------------------------
// Table-level operations besides create, delete and open

void TZIDLocalCursor::WithTable(const std::function<void(TZIDDiskTableData&)>& step) {
  TZIDDatabaseData& tables = Tables();
  std::lock_guard<std::recursive_mutex> guard(tables.AccessGuard());
  if (table_) {
    step(*table_);
    return;
  }
  if (!tables.TableExists(tableName_)) throw EZIDException(kNativeTableNotFound, "Table '%s' not found", tableName_);
  TZIDDiskTableData& table = tables.FindOrCreateTableData(tableName_);
  try {
    step(table);
  } catch (...) {
    tables.FreeTableData(table);
    throw;
  }
  tables.FreeTableData(table);
}

void TZIDLocalCursor::EmptyTable() {
  WithTable([&](TZIDDiskTableData& table) { table.EmptyTable(*this); });
  GoToBeginning();
}

void TZIDLocalCursor::RenameTable(const std::string& newName) {
  TZIDDatabaseData& tables = Tables();
  std::lock_guard<std::recursive_mutex> guard(tables.AccessGuard());
  if (!tables.TableExists(tableName_)) throw EZIDException(kNativeTableNotFound, "Table '%s' not found", tableName_);
  if (newName == tableName_)
    throw EZIDException(kNativeRenameTableIntoItself, "Cannot rename table '%s' into itself", tableName_);
  if (!SameNameIgnoringCase(newName, tableName_) && tables.TableExists(newName))
    throw EZIDException(kNativeRenameTableExists, "Table %s already exists", newName);
  if (isOpen_) CloseTable();
  // The table data object keeps the old name; it is dropped here and the
  // next open by the new name makes a fresh one.
  WithTable([&](TZIDDiskTableData& table) { table.RenameTable(newName, *this); });
  tableName_ = newName;
}

void TZIDLocalCursor::RenameField(const std::string& oldName, const std::string& newName) {
  {
    std::lock_guard<std::recursive_mutex> guard(Tables().AccessGuard());
    TableData().RenameField(oldName, newName);
  }
  BuildFieldLists();
  RefreshIndexDefs();
}

const TZIDIndexDefs& TZIDLocalCursor::RefreshIndexDefs() {
  std::lock_guard<std::recursive_mutex> guard(Tables().AccessGuard());
  indexDefs_.Assign(TableData().IndexManager()->IndexDefs());
  constraintDefs_.Assign(TableData().ConstraintManager()->ConstraintDefs());
  SetIndexName(indexName_);
  return indexDefs_;
}

void TZIDLocalCursor::AddIndex(TZIDIndexDef& def) {
  std::lock_guard<std::recursive_mutex> guard(Tables().AccessGuard());
  if (TableData().IndexManager()->IndexDefs().IndexOfName(def.Name) >= 0)
    throw EZIDException(kNativeIndexExists, "Cannot create index '%s'. Index already exists", def.Name);
  TableData().AddIndex(def, *this);
  RefreshIndexDefs();
}

void TZIDLocalCursor::DeleteIndex(const std::string& name) {
  std::lock_guard<std::recursive_mutex> guard(Tables().AccessGuard());
  const TZIDIndexDefs& defs = TableData().IndexManager()->IndexDefs();
  const int i = defs.IndexOfName(name);
  if (i < 0) throw EZIDException(kNativeIndexNameNotFound, "Cannot delete index '%s'. Index not found", name);
  if (i == indexNo_) SetIndexName({});
  TableData().DropIndex(defs.At(i).ObjectID, *this);
  RefreshIndexDefs();
}

void TZIDLocalCursor::DeleteAllIndexes() {
  std::lock_guard<std::recursive_mutex> guard(Tables().AccessGuard());
  SetIndexName({});
  const TZIDIndexDefs& defs = TableData().IndexManager()->IndexDefs();
  while (defs.Count() > 0) TableData().DropIndex(defs.At(defs.Count() - 1).ObjectID, *this);
  RefreshIndexDefs();
}

std::string TZIDLocalCursor::CreateTemporaryIndex(const std::vector<std::string>& fieldNames,
                                                  const std::vector<std::string>& directions,
                                                  const std::vector<std::string>& cases) {
  std::lock_guard<std::recursive_mutex> guard(Tables().AccessGuard());
  TZIDDiskTableData& table = TableData();
  const int32_t id = table.IndexManager()->CreateTemporaryIndex(SessionId(), fieldNames, directions, cases,
                                                                table.RecordManager()->TableChangeCount);
  RefreshIndexDefs();
  const TZIDMetaObjectDef* def = table.IndexManager()->IndexDefs().FindByObjectID(id);
  return def ? def->Name : std::string();
}

bool TZIDLocalCursor::HasIndexForFields(const std::vector<std::string>& fieldNames,
                                        const std::vector<std::string>& directions,
                                        const std::vector<std::string>& cases) {
  std::lock_guard<std::recursive_mutex> guard(Tables().AccessGuard());
  return TableData().IndexManager()->FindIndex(fieldNames, directions, cases, SessionId()) >= 0;
}

// ---------------------------------------------------------------------------
// Autoinc values, batches, constraints

int64_t TZIDLocalCursor::GetLastAutoincValue(int fieldNo) {
  std::lock_guard<std::recursive_mutex> guard(Tables().AccessGuard());
  CheckFieldNo(fieldNo);
  return TableData().FieldManager()->LastAutoincValue(fieldNo, session_->lastValues);
}

void TZIDLocalCursor::BeginBatch() {
  if (!InTransaction()) InBatch = true;
}

void TZIDLocalCursor::EndBatch() {
  if (!InBatch) return;
  InBatch = false;
  std::lock_guard<std::recursive_mutex> guard(Tables().AccessGuard());
  TableData().CommitSession(*this);
}

void TZIDLocalCursor::CancelBatch() {
  if (!InBatch) return;
  InBatch = false;
  std::lock_guard<std::recursive_mutex> guard(Tables().AccessGuard());
  TableData().RollbackSession(*this);
}

void TZIDLocalCursor::CheckConstraints(const uint8_t* buffer, bool insert, const uint8_t* oldRecord) {
  std::lock_guard<std::recursive_mutex> guard(Tables().AccessGuard());
  TableData().CheckConstraints(SessionId(), buffer, true, insert ? RecordID{} : layout_.GetRecordID(buffer), insert,
                               oldRecord);
}

}  // namespace zid
