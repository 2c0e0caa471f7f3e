// Table-level operations of a disk table: create, open, close, delete,
// rename, empty, rename a field, add and drop an index; the counters and
// metadata files; table locks.
#include "table/disk_table_data.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "common/exception.h"
#include "common/native_codes.h"
#include "disk/disk_page_manager.h"
#include "disk/file_layout.h"
#include "disk/temporary_page_manager.h"
#include "index/blob_page_index.h"
#include "index/get_record.h"
#include "table/collation.h"
#include "table/database_data.h"
#include "table/meta_stream.h"
#include "table/table_meta_stream.h"

namespace zid {

namespace {

// The system session is the one table-structure work runs in and commits: create, delete, rename,
// renaming a field, and the list changes.
constexpr SessionID kEngine = kSystemSessionID;

// Releases the database's tables lock on every exit path.
class TablesLock {
 public:
  // With take false the object holds nothing and does nothing. OpenFirst uses that when busy_ says
  // DeleteTable or RenameTable already holds the tables lock.
  TablesLock(TZIDDatabaseData& database, bool take) : disk_(database), held_(take) {
    if (take) disk_.LockTables();
  }
  // Unlock errors are swallowed because the destructor may run while another exception is
  // propagating.
  ~TablesLock() {
    if (!held_) return;
    try {
      disk_.UnlockTables();
    } catch (...) {}
  }
  // Release lets the success path see an unlock error that the destructor would hide. held_ is
  // cleared first, so the destructor never unlocks a second time.
  void Release() {
    if (!held_) return;
    held_ = false;
    disk_.UnlockTables();
  }

 private:
  TZIDDatabaseData& disk_;
  bool held_;
};

// Sets a flag for the life of the scope.
class FlagScope {
 public:
  // Used for busy_, which tells OpenFirst that the tables lock is already held by the enclosing
  // delete or rename.
  explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~FlagScope() { flag_ = false; }

 private:
  bool& flag_;
};

}  // namespace

TZIDDiskTableData::TZIDDiskTableData(TZIDDatabaseData& database, std::string name)
    : TZIDTableData(database, std::move(name)) {}

TZIDDiskTableData::~TZIDDiskTableData() { FreeManagers(); }

void TZIDDiskTableData::RequireOpen(int code) const {
  // Every table operation needs all three managers; if any is missing, the table is not open here.
  if (!recordManager_ || !fieldManager_ || !indexManager_) throw EZIDException(code, "Nil pointer occured");
}

// ---- managers and files ----

void TZIDDiskTableData::CreateManagers() {
  // The managers are built in dependency order: fields, records over fields, the host over both,
  // indexes over the host and the temporary pages, then constraints over fields and indexes.
  // FreeManagers destroys them in reverse.
  TZIDPageManager& pages = database_.PageManager();
  TZIDDiskPageManager* file = database_.DiskPageManager();
  fieldManager_ = std::make_unique<TZIDBaseFieldManager>();
  recordManager_ = std::make_unique<TZIDDiskRecordManager>(pages, *fieldManager_, tableID_);
  // Only a database file can set AcceptAnyOwner: either its header version is below
  // kMinSoundVersion, or its free-space manager reports an ownership override. In memory it is
  // always false.
  recordManager_->AcceptAnyOwner = file && (file->Header().Version < kMinSoundVersion ||
                                            (file->HasFreeSpaceManager() && file->FreeSpace().OwnershipOverride()));
  host_ = std::make_unique<TZIDTableRecordHost>(*fieldManager_, *recordManager_);
  // The temporary pages use the database's page size and the options OpenFirst took from the first
  // cursor's session.
  tempPages_ = std::make_unique<TZIDTemporaryPageManager>(pages.PageSize(), tempOptions_);
  indexManager_ = std::make_unique<TZIDBaseIndexManager>(pages, tempPages_.get(), *fieldManager_, *host_,
                                                         [this] { return database_.NextObjectID(); });
  constraintManager_ = std::make_unique<TZIDBaseConstraintManager>(*fieldManager_, *indexManager_);
  // -1 means there is no blob page index until CreateTable builds one or ReadMetaData loads the
  // stored root.
  blobPageIndexRoot_ = -1;
}

void TZIDDiskTableData::FreeManagers() {
  // A deferred counters write is dropped with the managers, since there is nothing left to build
  // it from.
  pendingCounters_ = -1;
  blobManager_.reset();
  constraintManager_.reset();
  indexManager_.reset();
  tempPages_.reset();
  host_.reset();
  recordManager_.reset();
  fieldManager_.reset();
  locksFile_.reset();
  metaDataFile_.reset();
  countersFile_.reset();
}

void TZIDDiskTableData::TakeFieldDefs(const TZIDFieldDefs& fields) {
  TZIDFieldDefs& defs = fieldManager_->FieldDefs();
  defs.Assign(fields);
  // Every field gets a fresh ObjectID from the database, replacing any in the caller's
  // definitions; Prepare runs only once they are set.
  for (int i = 0; i < defs.Count(); ++i) defs[i].ObjectID = database_.NextObjectID();
  fieldManager_->Prepare();
}

void TZIDDiskTableData::TakeIndexDefs(const TZIDIndexDefs& indexes) {
  indexManager_->AssignIndexDefs(indexes);
  TZIDIndexDefs& defs = indexManager_->IndexDefs();
  for (int i = 0; i < defs.Count(); ++i) {
    defs[i].ObjectID = database_.NextObjectID();
    // Indexes likewise get fresh ObjectIDs. RootPageNo -1 means not built yet; CreateAll builds
    // them later in CreateTable.
    defs[i].RootPageNo = -1;
  }
}

void TZIDDiskTableData::TakeConstraintDefs(const TZIDConstraintDefs& constraints) {
  // Every type is checked before any is taken, so a refused list leaves the current definitions
  // untouched.
  for (int i = 0; i < constraints.Count(); ++i) {
    const uint8_t type = constraints[i].ConstraintType;
    if (type == 1 || type > kConstraintCheck) throw EZIDException(kNativeConstraintTake, "Not implemented yet");
  }
  TZIDConstraintDefs& defs = constraintManager_->ConstraintDefs();
  defs.Assign(constraints);
  for (int i = 0; i < defs.Count(); ++i) {
    defs[i].ObjectID = database_.NextObjectID();
    defs[i].TableName = tableName_;
    defs[i].TableID = 0;  // a constraint names its table; the identifier stays 0
    // Resolve copies field and index ObjectIDs into the constraint, so TakeFieldDefs and
    // TakeIndexDefs must run first.
    constraintManager_->Resolve(defs[i]);
  }
  // Unnamed constraints get a name in a second pass, once the whole list is in place for
  // NameConstraint.
  for (int i = 0; i < defs.Count(); ++i)
    if (defs[i].Name.empty()) NameConstraint(defs[i], defs, tableName_);
}

void TZIDDiskTableData::CountersChanged(TZIDBaseCursor& cursor) {
  const SessionID session = cursor.SessionId();
  // Outside a transaction, or when processes share the file, the counters are written at once.
  // Otherwise the write is deferred to the session's commit or statement start.
  if (!cursor.InTransaction() || database_.MultiUser()) {
    WriteCounters(session);
    return;
  }
  // Only one session can have a deferred write, so another session's pending counters are written
  // before this one takes its place.
  if (pendingCounters_ != -1 && pendingCounters_ != session) SettlePendingCounters();
  pendingCounters_ = session;
}

void TZIDDiskTableData::WritePendingCounters(SessionID session) {
  // Only the session that deferred the write writes here; any other session's call does nothing.
  if (pendingCounters_ == session) WriteCounters(session);
}

void TZIDDiskTableData::SettlePendingCounters() {
  if (pendingCounters_ != -1) WriteCounters(pendingCounters_);
}

void TZIDDiskTableData::WriteCounters(SessionID session) {
  RequireOpen(kNativeTableMetaNotOpen);
  // Clearing the pending mark first means the write below settles any deferred write for the
  // table.
  pendingCounters_ = -1;
  // The bytes are built in the buffer the last write used (one per record
  // written otherwise).
  countersBytes_.clear();
  // The cleared buffer is moved into the stream and taken back after the write, so its capacity is
  // reused from one write to the next.
  TZIDMetaStream stream(std::move(countersBytes_));
  TZIDTableCounts counts;
  counts.TableChangeCount = recordManager_->TableChangeCount;
  counts.RecordCount = static_cast<int32_t>(recordManager_->RecordCount);
  fieldManager_->SaveCounters(stream, counts);
  countersFile_->Write(session, stream.Bytes().data(), static_cast<int32_t>(stream.Size()), 0, 0);
  countersBytes_ = stream.TakeBytes();
  // lastChangeCount_ follows the change count the stored counters now hold.
  lastChangeCount_ = counts.TableChangeCount;
}

void TZIDDiskTableData::ReadCounters(SessionID session) {
  if (!recordManager_ || !countersFile_ || !countersFile_->IsOpen())
    throw EZIDException(kNativeTableMetaNotOpen, "Pointer is nil");
  // Any session's deferred write goes out first, so the read below sees it.
  SettlePendingCounters();
  // The cached page with room and the index insert spots may name pages that the counters being
  // read no longer describe.
  recordManager_->ForgetPageWithRoom();
  if (indexManager_) indexManager_->ForgetInsertSpots();
  TZIDPageManager& pages = database_.PageManager();
  TZIDDiskPageManager* file = database_.DiskPageManager();
  // The counters read now stamp every page read under this lock: a commit
  // another process left half-written must be whole first.
  if (file && file->MultiUser()) file->CompleteInterruptedCommit();
  // The size and the bytes visit the same pages: each is compared with the
  // file once.
  std::optional<TZIDDiskPageManager::CurrentPagesScope> once;
  if (file) once.emplace(*file, session);
  const int32_t size = countersFile_->GetLogicalSize(session);
  // A size outside 0 to 1 << 20 (1,048,576) bytes is treated as a damaged header and nothing is
  // allocated for it.
  if (size < 0 || size > (1 << 20)) throw EZIDException(kNativeBadTableHeader, "Invalid table header data");
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  countersFile_->Read(session, bytes.data(), pages.MultiUser(), size);
  TZIDMetaStream stream(std::move(bytes));
  TZIDTableCounts counts;
  fieldManager_->LoadCounters(stream, counts);
  recordManager_->TableChangeCount = counts.TableChangeCount;
  recordManager_->RecordCount = counts.RecordCount;
  lastChangeCount_ = counts.TableChangeCount;
  // In a shared file, the change count just read stamps this table in the session's table-pages
  // cache.
  if (file && file->MultiUser()) file->TablePagesCache().SetStamp(session, tableID_, counts.TableChangeCount);
}

void TZIDDiskTableData::WriteMetaData(SessionID session) {
  RequireOpen(kNativeTableMetaNotOpen);
  TZIDMetaStream stream;
  TZIDPageIndexRoots roots;
  roots.RecordPageIndexRoot = recordManager_->PageIndexRoot();
  roots.BlobPageIndexRoot = blobPageIndexRoot_;
  SaveTableMetaData(stream, *fieldManager_, indexManager_->IndexDefs(), constraintManager_->ConstraintDefs(), roots);
  // Only WriteMetaData passes 1, 1 as the last two arguments; WriteCounters passes 0, 0.
  metaDataFile_->Write(session, stream.Bytes().data(), static_cast<int32_t>(stream.Size()), 1, 1);
}

void TZIDDiskTableData::ReadMetaData(SessionID session) {
  TZIDPageManager& pages = database_.PageManager();
  const int32_t size = metaDataFile_->GetLogicalSize(session);
  // Metadata may reach 64 << 20 (67,108,864) bytes before it counts as damaged.
  if (size < 0 || size > (64 << 20)) throw EZIDException(kNativeBadTableHeader, "Invalid table header data");
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  metaDataFile_->Read(session, bytes.data(), pages.MultiUser(), size);
  TZIDMetaStream stream(std::move(bytes));
  TZIDPageIndexRoots roots;
  LoadTableMetaData(stream, *fieldManager_, indexManager_->IndexDefs(), constraintManager_->ConstraintDefs(), roots);
  blobPageIndexRoot_ = roots.BlobPageIndexRoot;
  // The blob manager is rebuilt on each read so it points at the root just loaded. The record
  // manager is set up from the loaded field layout before its page index root is set.
  blobManager_ = std::make_unique<TZIDDiskBlobManager>(pages, *fieldManager_);
  blobManager_->SetIndexRoot(blobPageIndexRoot_);
  recordManager_->SetUp(fieldManager_->MemoryRecordSize(), fieldManager_->StoredRecordSize(),
                        fieldManager_->FieldCount());
  recordManager_->SetPageIndexRoot(roots.RecordPageIndexRoot);
}

// ---- create ----

void TZIDDiskTableData::CreateTable(const TZIDFieldDefs& fields, const TZIDIndexDefs& indexes,
                                    const TZIDConstraintDefs& constraints) {
  // Checked before any lock is taken or identifier drawn.
  if (fields.Count() == 0)
    throw EZIDException(kNativeNoFieldsOnCreate, "Error creating table - no fields were specified");
  std::lock_guard guard(database_.AccessGuard());
  TZIDPageManager& pages = database_.PageManager();
  TZIDDiskPageManager* file = database_.DiskPageManager();
  tableID_ = database_.NextObjectID();
  TablesLock tablesLock(database_, true);
  // listed tells the failure path that the table list already holds the entry, which the page
  // rollback alone would not remove.
  bool listed = false;
  try {
    // Locks between processes only for a table in a database file.
    if (file) locksFile_ = std::make_unique<TZIDTableLocksFile>(*file);
    metaDataFile_ = std::make_unique<TZIDInternalDBTransactedAccessFile>(pages, kTableMetaDataPage);
    countersFile_ = std::make_unique<TZIDInternalDBTransactedAccessFile>(pages, kTableMostUpdatedPage);
    const PageNo locksStart = locksFile_ ? locksFile_->CreateFor(database_.MaxConnections()) : kNoPage;
    const PageNo metaStart = metaDataFile_->Create(kEngine);
    const PageNo countersStart = countersFile_->Create(kEngine);
    CreateManagers();
    TakeFieldDefs(fields);
    TakeIndexDefs(indexes);
    TakeConstraintDefs(constraints);
    recordManager_->SetUp(fieldManager_->MemoryRecordSize(), fieldManager_->StoredRecordSize(),
                          fieldManager_->FieldCount());
    // The counters are written once the record manager is set up, so they start from its initial
    // change and record counts.
    WriteCounters(kEngine);
    recordManager_->CreatePageIndex(kEngine);
    // A blob page index is built only when CheckBlobBlockSize answers true. Otherwise
    // blobPageIndexRoot_ keeps the -1 that CreateManagers set.
    if (fieldManager_->CheckBlobBlockSize()) {
      TZIDBTreeBlobPageIndex blobIndex(pages);
      blobIndex.Create(kEngine);
      blobPageIndexRoot_ = blobIndex.RootPageNo();
    }
    indexManager_->CreateAll(kEngine);
    WriteMetaData(kEngine);
    database_.AddTable(tableName_, tableID_, locksStart, countersStart, metaStart);
    listed = true;
    // The managers are freed before the commit, so a created table is not left open; the first
    // OpenTable reads it back from the pages.
    FreeManagers();
    database_.Commit(kEngine);
  } catch (...) {
    // Rollback errors are swallowed so the caller sees the exception that stopped the create.
    FreeManagers();
    try {
      database_.Rollback(kEngine);
    } catch (...) {}
    if (listed) {
      // The in-memory table list must forget the entry its pages lost.
      try {
        // The entry is deleted and rolled back again so that the list and the pages agree.
        database_.DeleteTable(tableName_);
        database_.Rollback(kEngine);
      } catch (...) {}
    }
    throw;
  }
  tablesLock.Release();
}

// ---- open and close ----

void TZIDDiskTableData::OpenFirst(TZIDBaseCursor& cursor) {
  TZIDPageManager& pages = database_.PageManager();
  TZIDDiskPageManager* file = database_.DiskPageManager();
  const SessionID session = cursor.SessionId();
  // busy_ set means an enclosing DeleteTable or RenameTable already holds the tables lock.
  TablesLock tablesLock(database_, !busy_);
  // The first cursor's session says where temporary indexes may grow.
  tempOptions_ = TZIDTemporaryStorageOptions{};
  if (cursor.Session) {
    tempOptions_.memoryBudget = cursor.Session->tempMemoryBudget;
    tempOptions_.memoryOnly = cursor.Session->disableTempFiles;
  }
  try {
    const TZIDTableListEntry entry = database_.FindTable(tableName_);
    tableID_ = entry.tableID;
    CreateManagers();
    if (file) locksFile_ = std::make_unique<TZIDTableLocksFile>(*file);
    metaDataFile_ = std::make_unique<TZIDInternalDBTransactedAccessFile>(pages, kTableMetaDataPage);
    countersFile_ = std::make_unique<TZIDInternalDBTransactedAccessFile>(pages, kTableMostUpdatedPage);
    if (locksFile_) locksFile_->Open(entry.locksStart);
    metaDataFile_->Open(entry.metadataStart);
    countersFile_->Open(entry.countersStart);
    ReadMetaData(session);
    // With repair requested, a failed counters read or total check rebuilds the record page index
    // instead of failing the open. Errors that are not EZIDException still reach the outer
    // handler.
    if (cursor.RepairRequested) {
      bool sound = true;
      try {
        ReadCounters(session);
        recordManager_->CheckTotal(session);
      } catch (const EZIDException&) {
        sound = false;
      }
      if (!sound) RepairPageIndex(session);
    } else {
      ReadCounters(session);
    }
    // exclusive_ keeps the first cursor's mode; OpenTable lets a later exclusive cursor in only
    // when it is set.
    exclusive_ = cursor.Exclusive;
  } catch (...) {
    FreeManagers();
    throw;
  }
  tablesLock.Release();
}

void TZIDDiskTableData::RepairPageIndex(SessionID session) {
  TZIDPageManager& pages = database_.PageManager();
  // Refused when a single stored record is at least a page's data area in size.
  if (recordManager_->StoredRecordSize() >= pages.PageDataSize())
    throw EZIDException(kNativeRepairLargePageIndex, "Cannot repair page index for large table. Table name: \"%s\"",
                        tableName_);
  // Only pages the free-space map holds in use: record pages of this table
  // past the used end may be left there by a commit or a transaction that
  // never completed, and their rows were never committed. Memory pages are
  // never left half-committed.
  TZIDDiskPageManager* file = database_.DiskPageManager();
  // The predicate decides which pages the repair may take as this table's; without a file every
  // page qualifies.
  recordManager_->RepairPageIndex(session,
                                  [&](PageNo pageNo) { return !file || file->FreeSpace().IsPageUsed(pageNo); });
  // The repaired roots and counts are stored and committed in the opening cursor's session.
  WriteMetaData(session);
  WriteCounters(session);
  database_.Commit(session);
}

void TZIDDiskTableData::OpenTable(TZIDBaseCursor& cursor) {
  std::lock_guard guard(database_.AccessGuard());
  // With the table already open, an exclusive cursor may join only if the first cursor opened it
  // exclusively.
  if (!cursors_.empty() && cursor.Exclusive && !exclusive_) {
    throw EZIDException(kNativeExclusiveOtherCursor,
                        "Cannot access table '%s' in exclusive mode. Table is open by another cursors", tableName_);
  }
  // Only the first cursor loads the managers; later cursors share them.
  if (cursors_.empty()) OpenFirst(cursor);
  // The cursor is registered before the lock is tried, so CloseTable can undo the registration
  // and, for a first cursor, free the managers.
  cursors_.push_back(&cursor);
  const int kind = cursor.Exclusive ? kLockExclusive : kLockOpen;
  bool locked = false;
  try {
    // The lock is tried tolerantly, with a pause of 100 ms and up to 50 attempts.
    locked = AcquireTableLock(cursor.SessionId(), kind, true, 100, 50);
  } catch (...) {
    CloseTable(cursor);
    throw;
  }
  if (!locked) {
    CloseTable(cursor);
    if (kind == kLockExclusive)
      throw EZIDException(kNativeExclusiveOtherUser,
                          "Cannot access table '%s' in exclusive mode. Table is open by another user", tableName_);
    throw EZIDException(kNativeOpenLockedTable, "Cannot open table '%s'. Table is locked", tableName_);
  }
  // HoldsOpenLock tells CloseTable that there is an open lock to give back.
  cursor.HoldsOpenLock = true;
  PrepareCursor(cursor);
}

void TZIDDiskTableData::CloseTable(TZIDBaseCursor& cursor) {
  std::lock_guard guard(database_.AccessGuard());
  if (cursor.HoldsOpenLock) {
    cursor.HoldsOpenLock = false;
    // The released kind follows the cursor's Exclusive flag, so the flag must stay as it was when
    // the lock was taken.
    ReleaseTableLock(cursor.SessionId(), cursor.Exclusive ? kLockExclusive : kLockOpen, true);
  }
  cursors_.erase(std::remove(cursors_.begin(), cursors_.end(), &cursor), cursors_.end());
  // The cursor's blob data, position cache and bitmap are dropped with it.
  if (blobManager_) blobManager_->DropOwnedBy(&cursor);
  cursor.PositionCache.Clear();
  if (cursor.Bitmap) cursor.Bitmap->Reset();
  if (cursors_.empty()) {
    // The session's transaction goes on without this table's managers: its
    // counters go into its pages now.
    try {
      // If the write throws, the managers are still freed and the state reset before the error
      // goes on.
      SettlePendingCounters();
    } catch (...) {
      FreeManagers();
      pendingCounters_ = -1;
      exclusive_ = false;
      throw;
    }
    FreeManagers();
    exclusive_ = false;
  }
}

// ---- table locks ----

bool TZIDDiskTableData::AcquireTableLock(SessionID session, int kind, bool tolerant, int pauseMs, int attempts) {
  // Outside multi-user mode every lock is granted at once and nothing is noted.
  if (!database_.MultiUser()) return true;
  if (!locksFile_) throw EZIDException(kNativeTableMetaNotOpen, "Pointer is nil");
  TZIDDiskDatabaseData& disk = database_.Disk();
  const bool ok = disk.LockManager().AcquireTableLock(session, kind, tolerant, false, pauseMs, attempts, *locksFile_);
  if (ok) NoteTableLock(session, kind);
  return ok;
}

bool TZIDDiskTableData::AcquireTableLockWithin(SessionID session, int kind, std::uint32_t limitMs, int pauseMs,
                                               std::recursive_mutex* callerGuard) {
  if (!database_.MultiUser()) return true;
  if (!locksFile_) throw EZIDException(kNativeTableMetaNotOpen, "Pointer is nil");
  const bool ok = database_.Disk().LockManager().AcquireWithin(session, kind, false, false, limitMs, pauseMs,
                                                               *locksFile_, callerGuard);
  if (ok) NoteTableLock(session, kind);
  return ok;
}

void TZIDDiskTableData::KeepLockPlace(SessionID session, int kind) {
  if (!database_.MultiUser() || !locksFile_) return;
  database_.Disk().LockManager().KeepPlace(session, kind, *locksFile_);
}

void TZIDDiskTableData::NoteTableLock(SessionID session, int kind) {
  // Called only after a multi-user check, so the file's page manager exists. Read locks and kind 4
  // are recorded per session and table in its table-pages cache.
  auto& registry = database_.DiskPageManager()->TablePagesCache();
  if (kind == kLockRead) registry.AddReadLock(session, tableID_);
  if (kind == 4) registry.AddCommitLock(session, tableID_);
}

void TZIDDiskTableData::AwaitRecordRelease(std::uint32_t timeoutMs) {
  // Without shared locks there is nothing to wait for.
  if (!database_.MultiUser() || !locksFile_) return;
  database_.Disk().LockManager().AwaitRecordRelease(*locksFile_, timeoutMs);
}

bool TZIDDiskTableData::LockRecord(SessionID session, const RecordID& record, int pauseMs, int attempts) {
  if (!database_.MultiUser()) return true;
  if (!locksFile_) throw EZIDException(kNativeTableMetaNotOpen, "Pointer is nil");
  return database_.Disk().LockManager().LockRecord(session, *locksFile_, pauseMs, attempts, record);
}

bool TZIDDiskTableData::UnlockRecord(SessionID session, const RecordID& record) {
  if (!database_.MultiUser()) return true;
  // A single-user database answers true; a table without a locks file answers false.
  if (!locksFile_) return false;
  return database_.Disk().LockManager().UnlockRecord(session, *locksFile_, record);
}

bool TZIDDiskTableData::ReleaseTableLock(SessionID session, int kind, bool ignoreMissing) {
  if (!database_.MultiUser()) return true;
  if (!locksFile_) return false;
  // Not forced: a lock taken twice (a transaction's kind 3 by its edit and
  // its post, nested reads) is given back once per taking.
  const bool ok = database_.Disk().LockManager().ReleaseTableLock(session, kind, false, ignoreMissing, *locksFile_);
  // The cache entry goes only when the lock manager reports a release, keeping the cache and the
  // locks in step.
  if (ok) {
    auto& registry = database_.DiskPageManager()->TablePagesCache();
    if (kind == kLockRead) registry.ReleaseReadLock(session, tableID_);
    if (kind == 4) registry.ReleaseCommitLock(session, tableID_);
  }
  return ok;
}

bool TZIDDiskTableData::HoldsTableLock(SessionID session, int kind) const {
  // A single-user database, or a table without a locks file, reports no lock held.
  if (!database_.MultiUser() || !locksFile_) return false;
  return database_.Disk().LockManager().Holds(session, kind, locksFile_->Key());
}

// ---- commit and rollback ----

void TZIDDiskTableData::CommitSession(TZIDBaseCursor& cursor) {
  // Inside a transaction, commit and rollback are left to the transaction; only autocommit work
  // ends here.
  if (!cursor.InTransaction()) database_.Commit(cursor.SessionId());
}

void TZIDDiskTableData::RollbackSession(TZIDBaseCursor& cursor) {
  if (!cursor.InTransaction()) database_.Rollback(cursor.SessionId());
}

void TZIDDiskTableData::AfterRollback(SessionID session) {
  // A table without managers has nothing loaded to refresh.
  if (!recordManager_ || !countersFile_) return;
  // The session's own counters went back with its pages.
  if (pendingCounters_ == session) pendingCounters_ = -1;
  // So did the trees: a position a cursor took since the rollback's start
  // names pages no longer as it found them, though the change count, read
  // back from the pages, may come round to the one it was taken at again.
  ++commits_;
  recordManager_->ForgetPageWithRoom();
  if (indexManager_) indexManager_->ForgetInsertSpots();
  // The counters and temporary indexes are refreshed from the rolled-back pages.
  try {
    ReadCounters(session);
    indexManager_->RefreshTemporaryIndexes(session, recordManager_->TableChangeCount);
  } catch (const EZIDException&) {
    // The next operation re-reads the counters and meets the fault itself.
  }
}

// Called for every open table after a commit that changed pages.
void TZIDDiskTableData::AfterCommit() { ++commits_; }

// ---- delete, rename, empty ----

void TZIDDiskTableData::DeleteTable(TZIDBaseCursor& cursor) {
  std::lock_guard guard(database_.AccessGuard());
  // Any open cursor refuses the delete.
  if (!cursors_.empty())
    throw EZIDException(kNativeDeleteOpenTable, "Cannot delete table '%s'. Table is open by another dataset",
                        tableName_);
  // The tables lock spans the whole delete; busy_ keeps OpenFirst from taking it again.
  TablesLock tablesLock(database_, true);
  FlagScope busy(busy_);
  std::exception_ptr failure;
  // Opening exclusively through the given cursor makes it the table's only cursor and loads the
  // managers.
  cursor.Exclusive = true;
  OpenTable(cursor);
  try {
    TZIDIndexDefs& defs = indexManager_->IndexDefs();
    while (defs.Count() > 0) indexManager_->DropIndex(kEngine, defs[0].ObjectID);
    FreeBlobStorage(kEngine, true);
    recordManager_->EmptyTable(kEngine);
    recordManager_->DropPageIndex(kEngine);
    // The lock is released and HoldsOpenLock cleared before the locks file goes, so CloseTable
    // does not release through a deleted file.
    ReleaseTableLock(cursor.SessionId(), kLockExclusive, true);
    cursor.HoldsOpenLock = false;
    if (locksFile_) locksFile_->Delete();
    metaDataFile_->Delete(kEngine);
    countersFile_->Delete(kEngine);
  } catch (...) {
    // The first failure is kept. The cursor is still closed and the list entry still removed, then
    // that failure is rethrown.
    failure = std::current_exception();
  }
  CloseTable(cursor);
  try {
    database_.DeleteTable(tableName_);
    database_.Commit(kEngine);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

void TZIDDiskTableData::RenameTable(const std::string& newName, TZIDBaseCursor& cursor) {
  std::lock_guard guard(database_.AccessGuard());
  // An open cursor refuses the rename. A memory table reports it as open by another dataset; a
  // file table reports an exclusive-access conflict.
  if (!cursors_.empty()) {
    // A table in memory has no open lock to refuse it: the open cursors do.
    if (database_.InMemory())
      throw EZIDException(kNativeRenameOpenTable, "Cannot rename table '%s'. Table is open by another dataset",
                          tableName_);
    throw EZIDException(kNativeExclusiveOtherCursor,
                        "Cannot access table '%s' in exclusive mode. Table is open by another cursors", tableName_);
  }
  TablesLock tablesLock(database_, true);
  {
    FlagScope busy(busy_);
    cursor.Exclusive = true;
    // The table is opened and closed exclusively before the list is renamed, so the rename goes
    // ahead only when the exclusive lock can be had.
    OpenTable(cursor);
    CloseTable(cursor);
  }
  database_.RenameTable(tableName_, newName);
  database_.Commit(kEngine);
}

void TZIDDiskTableData::EmptyTable(TZIDBaseCursor& cursor) {
  std::lock_guard guard(database_.AccessGuard());
  if (recordManager_) SettlePendingCounters();
  // openHere is true when the cursor is not yet among the table's cursors; it then opens the table
  // exclusively just for the empty and closes it after.
  const bool openHere = std::find(cursors_.begin(), cursors_.end(), &cursor) == cursors_.end();
  if (openHere) {
    cursor.Exclusive = true;
    OpenTable(cursor);
  } else if (cursors_.size() > 1) {
    throw EZIDException(kNativeExclusiveOtherCursor,
                        "Cannot access table '%s' in exclusive mode. Table is open by another cursors", tableName_);
  }
  const SessionID session = cursor.SessionId();
  try {
    // Indexes are emptied, blob storage freed and records removed, then the counters written;
    // outside a transaction the work is committed.
    fieldManager_->Prepare();
    indexManager_->EmptyAll(session);
    FreeBlobStorage(session, false);
    recordManager_->EmptyTable(session);
    WriteCounters(session);
    CommitSession(cursor);
  } catch (...) {
    if (openHere) CloseTable(cursor);
    throw;
  }
  // After an empty, the cursor is left at the beginning.
  cursor.AtBeginning = true;
  cursor.AtEnd = false;
  if (openHere) CloseTable(cursor);
}

// ---- fields and indexes ----

void TZIDDiskTableData::RenameField(const std::string& oldName, const std::string& newName) {
  std::lock_guard guard(database_.AccessGuard());
  RequireOpen(kNativeTableNotOpen);
  TZIDFieldDefs& fields = fieldManager_->FieldDefs();
  TZIDFieldDef* field = fields.FindField(oldName);
  if (!field) throw EZIDException(kNativeFieldNotFound, "Field '%s' not found", oldName);
  // Finding newName is allowed when it matches oldName ignoring case, so a rename that only
  // changes letter case passes.
  if (fields.FindField(newName) && !SameNameIgnoringCase(oldName, newName))
    throw EZIDException(kNativeFieldExists, "Cannot rename field '%s'. Field '%s' already exists", oldName, newName);
  field->Name = newName;
  indexManager_->RenameField(oldName, newName);
  // Constraints name their fields too; they follow the new name.
  TZIDConstraintDefs& constraints = constraintManager_->ConstraintDefs();
  for (int i = 0; i < constraints.Count(); ++i) {
    TZIDConstraintDef& c = constraints[i];
    // For primary and unique constraints ColumnName is the index name, so only their key column
    // names follow the field.
    if (c.ConstraintType == kConstraintPrimary || c.ConstraintType == kConstraintUnique) {
      for (auto& k : static_cast<TZIDConstraintDefUnique&>(c).KeyColumns)
        if (SameNameIgnoringCase(k.FieldName, oldName)) k.FieldName = newName;
    } else if (SameNameIgnoringCase(c.ColumnName, oldName)) {
      c.ColumnName = newName;
    }
  }
  // The new names are stored and committed in the system session.
  WriteMetaData(kEngine);
  database_.Commit(kEngine);
}

int32_t TZIDDiskTableData::AddIndex(TZIDIndexDef& def, TZIDBaseCursor& cursor) {
  std::lock_guard guard(database_.AccessGuard());
  RequireOpen(kNativeTableNotOpen);
  const SessionID session = cursor.SessionId();
  // Temporary indexes are never checked for duplicates.
  const bool unique = !def.Temporary && (def.Primary || def.Unique);
  auto refuseDuplicates = [&] {
    if (def.Primary)
      throw EZIDException(kNativePrimaryKeyViolated, "Primary Key constraint '%s' violated. Duplicate found.",
                          PrimaryConstraintName(def));
    throw EZIDException(kNativeUniqueViolated, "Constraint unique '%s' violated. Duplicate found.",
                        UniqueConstraintName(def));
  };
  if (unique) {
    // Whether the records already break the key is found on a copy built
    // among the temporary pages, in memory: a refused index writes nothing
    // to the file.
    TZIDIndexDef probe;
    // The probe is a temporary copy owned by the session; answering false from the callback
    // discards it.
    probe.Assign(def);
    probe.Temporary = true;
    probe.OwnerSession = session;
    bool duplicates = false;
    indexManager_->AddIndex(session, probe, [&](int32_t built) {
      duplicates = HasDuplicateKeys(session, built);
      return false;  // the copy goes again either way
    });
    if (duplicates) refuseDuplicates();
  }
  // The real build checks again and answers false on duplicates; AddIndex then drops the index and
  // returns a negative ID.
  const int32_t objectID = indexManager_->AddIndex(
      session, def, [&](int32_t built) { return !unique || !HasDuplicateKeys(session, built); });
  if (objectID < 0) {
    // The records already break the key: the index went again (before it
    // drew an identifier), and no constraint is made that they would violate.
    CommitSession(cursor);
    refuseDuplicates();
  }
  // A constraint is made only for a non-temporary primary or unique index and a cursor without
  // BareRecords. Resolve fills its index and field IDs.
  if (!def.Temporary && !cursor.BareRecords && (def.Primary || def.Unique)) {
    std::unique_ptr<TZIDConstraintDefUnique> c;
    if (def.Primary) c = std::make_unique<TZIDConstraintDefPrimary>();
    else c = std::make_unique<TZIDConstraintDefUnique>();
    c->Name = def.Primary ? PrimaryConstraintName(def) : UniqueConstraintName(def);
    c->ObjectID = database_.NextObjectID();
    c->TableName = tableName_;
    c->TableID = 0;
    c->ColumnName = def.Name;
    // FieldID starts at 0 and gets the field's ObjectID from Resolve.
    for (const TZIDIndexColumn& column : def.Columns) c->KeyColumns.push_back({column.FieldName, 0});
    constraintManager_->Resolve(*c);
    constraintManager_->ConstraintDefs().Add(std::move(c));
  }
  WriteMetaData(session);
  CommitSession(cursor);
  return objectID;
}

// The index is walked in key order and each record compared with the one before, so equal keys
// show up as neighbours. Keys 1, 3, 3 answer true at the third record; an empty index answers
// false at the first read.
bool TZIDDiskTableData::HasDuplicateKeys(SessionID session, int32_t objectID) {
  TZIDBTreeRecordIndex& index = indexManager_->GetIndex(objectID);
  std::vector<uint8_t> current(static_cast<size_t>(fieldManager_->MemoryRecordSize()));
  std::vector<uint8_t> previous;
  TZIDGetRecordRequest request;
  request.Mode = grmNext;
  request.AtBeginning = true;
  request.RecordBuffer = current.data();
  for (;;) {
    index.GetRecord(session, request, recordManager_->TableChangeCount, nullptr);
    if (request.Result != grOK) return false;
    if (!previous.empty() && index.CompareRecords(previous.data(), current.data()) == 0) return true;
    // The previous record is copied because the next read overwrites current.
    previous = current;
  }
}

void TZIDDiskTableData::DropIndex(int32_t objectID, TZIDBaseCursor& cursor) {
  std::lock_guard guard(database_.AccessGuard());
  RequireOpen(kNativeTableNotOpen);
  const int i = indexManager_->IndexDefs().IndexOfObjectID(objectID);
  if (i < 0) throw EZIDException(kNativeIndexIdNotFound, "Cannot find index by ID = %d", objectID);
  const bool temporary = indexManager_->IndexDefs()[i].Temporary;
  // The constraint is removed only for a non-temporary index and a cursor without BareRecords,
  // matching AddIndex. Only the first primary or unique constraint on this index is deleted.
  if (!temporary && !cursor.BareRecords) {
    TZIDConstraintDefs& constraints = constraintManager_->ConstraintDefs();
    for (int n = 0; n < constraints.Count(); ++n) {
      const TZIDConstraintDef& c = constraints[n];
      if ((c.ConstraintType == kConstraintPrimary || c.ConstraintType == kConstraintUnique) && c.ColumnID == objectID) {
        constraints.Delete(n);
        break;
      }
    }
  }
  const SessionID session = cursor.SessionId();
  indexManager_->DropIndex(session, objectID);
  // A cursor whose current index was dropped is set back to -1.
  if (cursor.IndexObjectID == objectID) cursor.IndexObjectID = -1;
  // Dropping a temporary index writes no metadata.
  if (!temporary) WriteMetaData(session);
  CommitSession(cursor);
}

}  // namespace zid
