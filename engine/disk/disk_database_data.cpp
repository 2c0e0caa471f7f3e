// Opening, sharing and closing one database file inside a process.
#include "disk/disk_database_data.h"

#include <algorithm>
#include <exception>
#include <filesystem>

#include "common/exception.h"
#include "common/native_codes.h"
#include "common/platform.h"
#include "disk/database_file.h"
#include "disk/disk_page_manager.h"

namespace zid {
namespace {

// The standard retry of a byte lock: up to 4500 attempts, 20 ms apart.
template <typename TryLock>
bool RetryLock(TryLock tryLock) {
  // Returns true on the first attempt that succeeds, and false only when all kStandardAttempts
  // attempts fail.
  for (int attempt = 0; attempt < TZIDDiskDatabaseData::kStandardAttempts; ++attempt) {
    if (tryLock()) return true;
    // There is no pause after the last failed attempt, so a full failure waits 4499 pauses: 4499 ×
    // 20 ms ≈ 90 s before returning false.
    if (attempt + 1 < TZIDDiskDatabaseData::kStandardAttempts) ZIDSleep(TZIDDiskDatabaseData::kStandardPauseMs);
  }
  return false;
}

}  // namespace

// readOnly_ can read settings_.readOnly here because settings_ is declared before readOnly_ and is
// already initialised; OpenFile and ConnectSession may change readOnly_ later.
TZIDDiskDatabaseData::TZIDDiskDatabaseData(TZIDDiskDatabaseSettings settings)
    : settings_(std::move(settings)), readOnly_(settings_.readOnly) {}

TZIDDiskDatabaseData::~TZIDDiskDatabaseData() {
  try {
    // CloseAll only resets pointers and closes a page manager that exists, so it is harmless when
    // nothing is open.
    CloseAll();
  } catch (...) {
    // Closing at destruction has nobody to report to.
  }
}

bool TZIDDiskDatabaseData::IsOpen() const {
  std::lock_guard lock(guard_);
  // The file counts as open exactly while the page manager exists; CloseAll takes it away.
  return pages_ != nullptr;
}

bool TZIDDiskDatabaseData::Unused() const {
  std::lock_guard lock(guard_);
  return sessions_.empty();
}

bool TZIDDiskDatabaseData::IsEncrypted() const {
  std::lock_guard lock(guard_);
  return pages_ && pages_->IsEncrypted();
}

std::size_t TZIDDiskDatabaseData::SessionCount() const {
  std::lock_guard lock(guard_);
  return sessions_.size();
}

TZIDDiskPageManager& TZIDDiskDatabaseData::PageManager() {
  // Unlike most members these accessors take no guard; they throw instead of dereferencing a
  // missing object before the file is opened or after it is closed.
  if (!pages_) throw EZIDException(kNativeNilPointer, "Pointer is nil");
  return *pages_;
}

TZIDDatabaseTableLockManager& TZIDDiskDatabaseData::LockManager() {
  if (!lockManager_) throw EZIDException(kNativeNilPointer, "Pointer is nil");
  return *lockManager_;
}

TZIDActiveSessionsFile& TZIDDiskDatabaseData::SessionsFile() {
  if (!sessionsFile_) throw EZIDException(kNativeNilPointer, "Pointer is nil");
  return *sessionsFile_;
}

void TZIDDiskDatabaseData::ForEachInternalPage(const std::function<void(PageNo)>& visit) {
  std::lock_guard lock(guard_);
  // All three internal files must exist; their pages are visited in this order: directory, table
  // list, sessions file.
  if (!directory_ || !tableList_ || !sessionsFile_) throw EZIDException(kNativeNilPointer, "Pointer is nil");
  for (PageNo p : directory_->ChainPages()) visit(p);
  for (PageNo p : tableList_->ChainPages()) visit(p);
  for (PageNo p : sessionsFile_->ChainPages()) visit(p);
}

// ---------------------------------------------------------------------------
// Building a new database

void TZIDDiskDatabaseData::CreateDatabase() {
  std::lock_guard lock(guard_);
  // The page manager is local to this call, so pages_ and the other members stay untouched, and
  // the new file is closed again before returning.
  auto pages = std::make_unique<TZIDDiskPageManager>();
  pages->CreateDatabaseFile(settings_.fileName, TZIDPassword{settings_.password, settings_.cipherCode},
                            settings_.pagesPerExtent, settings_.pageSize);
  try {
    TZIDSystemDirectory directory(*pages);
    // The directory comes first: each later Create returns what AddEntry records under its key,
    // and OpenInternalFiles looks it up again with Find by the same key.
    directory.Create();
    TZIDActiveSessionsFile sessionsFile(*pages);
    directory.AddEntry(kDirectoryActiveSessions, sessionsFile.Create(settings_.maxConnections));
    TZIDTableListFile tableList(*pages);
    directory.AddEntry(kDirectoryTableList, tableList.Create());
    // The directory is written only after both entries are added, then committed under the system
    // session and checkpointed with a flush, so the file is complete on disk before it closes.
    directory.Write();
    pages->Commit(kSystemSessionID);
    pages->Checkpoint(/*flush=*/true);
  } catch (...) {
    // A half-built file is of no use to anyone: it goes.
    try {
      // Cleanup runs in its own try so that a second failure cannot replace the original
      // exception, which `throw;` rethrows below.
      pages->Rollback(kSystemSessionID);
      pages->CloseDatabaseFile();
    } catch (...) {}
    // The page manager is destroyed before the remove so its handle is released; the error_code
    // overload of remove never throws.
    pages.reset();
    std::error_code ec;
    std::filesystem::remove(settings_.fileName, ec);
    throw;
  }
  pages->CloseDatabaseFile();
}

// ---------------------------------------------------------------------------
// Opening and closing

void TZIDDiskDatabaseData::OpenFile(TZIDBaseSession& first) {
  auto pages = std::make_unique<TZIDDiskPageManager>();
  // multiUser, needsRepair and readOnly are passed as locals, and whatever they hold after
  // OpenDatabaseFile is what this object and the first session adopt.
  bool multiUser = first.multiUser;
  bool readOnly = readOnly_;
  bool needsRepair = false;
  pages->OpenDatabaseFile(settings_.fileName, TZIDPassword{settings_.password, settings_.cipherCode}, multiUser,
                          first.exclusive, needsRepair, readOnly);
  // pages_ must be set before OpenInternalFiles, which builds each internal file on *pages_; on
  // failure CloseAll drops the partly opened files and the page manager.
  pages_ = std::move(pages);
  try {
    OpenInternalFiles();
  } catch (...) {
    CloseAll();
    throw;
  }
  // Modes are stored only after everything opened, so a failed open leaves them as they were.
  multiUser_ = multiUser;
  readOnly_ = readOnly;
  exclusive_ = first.exclusive;
  first.multiUser = multiUser;
  first.needsRepair = needsRepair;
  first.fileVersion = pages_->Header().Version;
  // The settings are overwritten with the file's own page size, extent size and cipher, so every
  // later session receives the file's values rather than the ones given.
  settings_.pageSize = pages_->PageSize();
  settings_.pagesPerExtent = pages_->Header().PagesPerExtent;
  settings_.cipherCode = pages_->Password().CryptoAlgorithm;
}

void TZIDDiskDatabaseData::OpenInternalFiles() {
  directory_ = std::make_unique<TZIDSystemDirectory>(*pages_);
  directory_->Open();
  sessionsFile_ = std::make_unique<TZIDActiveSessionsFile>(*pages_);
  sessionsFile_->Open(directory_->Find(kDirectoryActiveSessions));
  // The connection limit comes from the sessions file's slot count, one slot per connection, and
  // not from the settings passed in.
  settings_.maxConnections = sessionsFile_->SlotCount();
  tableList_ = std::make_unique<TZIDTableListFile>(*pages_);
  tableList_->Open(directory_->Find(kDirectoryTableList));
  tableList_->Load();
  // The lock manager is built last, sized by the connection limit just read from the file.
  lockManager_ = std::make_unique<TZIDDatabaseTableLockManager>(*pages_, settings_.maxConnections, pages_->MultiUser(),
                                                                pages_->Exclusive());
}

void TZIDDiskDatabaseData::CloseAll() {
  // Internal files are released before the page manager they were built on; pages_ is moved out
  // first so IsOpen is already false while CloseDatabaseFile runs.
  directory_.reset();
  tableList_.reset();
  sessionsFile_.reset();
  lockManager_.reset();
  if (pages_) {
    std::unique_ptr<TZIDDiskPageManager> pages = std::move(pages_);
    pages->CloseDatabaseFile();
  }
  holdsSingleUserLock_ = false;
}

// ---------------------------------------------------------------------------
// Sessions

SessionID TZIDDiskDatabaseData::TakeSessionSlot() {
  // The sessions file is dereferenced unchecked; this is called only from ConnectSession after the
  // file is open.
  TZIDActiveSessionsFile& file = *sessionsFile_;
  // The slot search runs even when the whole-file lock could not be had.
  const bool wholeFile = RetryLock([&] { return file.LockFile(); });
  SessionID found = kInvalidSessionID;
  // The lowest slot whose byte can be locked wins: with slots 0 and 1 held elsewhere, 2 is
  // returned.
  for (SessionID s = 0; s < file.SlotCount(); ++s) {
    if (file.LockByte(s)) {
      found = s;
      break;
    }
  }
  // If the whole-file lock cannot be released, the slot just taken is given back before throwing,
  // so a failed connect keeps no slot.
  if (wholeFile && !file.UnlockFile()) {
    if (found != kInvalidSessionID) file.UnlockByte(found);
    throw EZIDException(kNativeSessionSlotLock, "Cannot unlock sessions file");
  }
  // No free byte means every slot is held elsewhere, or a single-user holder has locked the whole
  // region.
  if (found == kInvalidSessionID)
    throw EZIDException(kNativeTooManyConnections,
                        "Cannot connect session. Maximum connections quantity exceeded or database "
                        "is open in single-user mode");
  return found;
}

bool TZIDDiskDatabaseData::TakeSingleUserLock() {
  TZIDActiveSessionsFile& file = *sessionsFile_;
  const std::int32_t n = file.SlotCount();
  // False here, or a refused region below, makes ConnectSession fall back to read-only instead of
  // failing.
  if (!RetryLock([&] { return file.LockFile(); })) return false;
  // Every slot byte at once, all or nothing (a held slot refuses the lot):
  // the others see the same bytes held as if they were taken one by one.
  const bool taken = file.LockRegion(0, n);
  // As with a slot, a region already taken is released before the throw.
  if (!file.UnlockFile()) {
    if (taken) file.UnlockRegion(0, n);
    throw EZIDException(kNativeSingleUserLock, "Cannot unlock sessions file");
  }
  return taken;
}

void TZIDDiskDatabaseData::ReleaseSessionSlot(SessionID id) {
  TZIDActiveSessionsFile& file = *sessionsFile_;
  const bool wholeFile = RetryLock([&] { return file.LockFile(); });
  // The byte is unlocked even if the whole-file lock timed out, and the whole file is unlocked
  // before either error is thrown; a failed byte unlock is reported first.
  const bool unlocked = file.UnlockByte(id);
  const bool wholeReleased = !wholeFile || file.UnlockFile();
  if (!unlocked) throw EZIDException(kNativeSessionDisconnect, "Cannot disconnect session");
  if (!wholeReleased) throw EZIDException(kNativeSessionSlotUnlock, "Cannot unlock sessions file");
}

void TZIDDiskDatabaseData::ReleaseSingleUserLock() {
  TZIDActiveSessionsFile& file = *sessionsFile_;
  const bool wholeFile = RetryLock([&] { return file.LockFile(); });
  file.UnlockRegion(0, file.SlotCount());
  // The flag is cleared whatever UnlockRegion returned.
  holdsSingleUserLock_ = false;
  if (wholeFile && !file.UnlockFile()) throw EZIDException(kNativeSingleUserUnlock, "Cannot unlock sessions file");
}

void TZIDDiskDatabaseData::ConnectSession(TZIDBaseSession& session) {
  // The whole attach runs under the guard, so two sessions connecting at once cannot both open the
  // file.
  std::lock_guard lock(guard_);
  const bool opening = pages_ == nullptr;
  if (opening) {
    OpenFile(session);
  } else {
    // Only the session that opens the file can report needsRepair; later ones always get false.
    session.needsRepair = false;
    session.fileVersion = pages_->Header().Version;
  }
  try {
    // The first session's mode fixes the file's mode; OpenFile copied it into that session, so
    // only later sessions asking for the other mode are refused.
    if (session.multiUser != multiUser_)
      throw EZIDException(kNativeMixedUserModes,
                          "Cannot open database in multi-user and signle-user mode at the same time");
    if (multiUser_) {
      session.sessionID = TakeSessionSlot();
    } else {
      // In single-user mode every session gets ID 0, and the process takes the single-user lock
      // once for all of them.
      session.sessionID = 0;
      if (!holdsSingleUserLock_) {
        holdsSingleUserLock_ = TakeSingleUserLock();
        // Failing to get the lock makes the database read-only for this and later sessions; the
        // flag stays false, so the next connect tries again.
        if (!holdsSingleUserLock_) readOnly_ = true;
      }
    }
  } catch (...) {
    // The file is closed only if this call opened it and no session is attached.
    if (opening && sessions_.empty()) CloseAll();
    throw;
  }
  session.readOnly = readOnly_;
  session.maxConnections = settings_.maxConnections;
  session.pageSize = settings_.pageSize;
  session.pagesPerExtent = settings_.pagesPerExtent;
  session.cipherCode = settings_.cipherCode;
  session.database = this;
  // The raw pointer stays in the list until DisconnectSession removes it.
  sessions_.push_back(&session);
}

void TZIDDiskDatabaseData::DisconnectSession(TZIDBaseSession& session) {
  std::lock_guard lock(guard_);
  auto it = std::find(sessions_.begin(), sessions_.end(), &session);
  // A session that is not attached is ignored, so disconnecting twice does nothing.
  if (it == sessions_.end()) return;
  // Computed before the erase; all sessions share the single-user lock, so only the last one
  // releases it.
  const bool last = sessions_.size() == 1;
  // A slot that cannot be given back must not keep the session, or the
  // file, open for ever: the session leaves and the error is raised after.
  std::exception_ptr failure;
  // A file given up with its locks (its handle lost) holds nothing to give
  // back: the locks went with the handle, and the loss was reported by the
  // operation that met it.
  const bool givenUp = pages_ && pages_->File().LocksLost();
  try {
    if (sessionsFile_ && !givenUp) {
      if (multiUser_) ReleaseSessionSlot(session.sessionID);
      else if (holdsSingleUserLock_ && last) ReleaseSingleUserLock();
    }
  } catch (...) {
    // The error is kept and rethrown after cleanup; when ZIDTransientOpenMode() is true, release
    // errors are dropped.
    if (!ZIDTransientOpenMode()) failure = std::current_exception();
  }
  sessions_.erase(it);
  if (sessions_.empty()) {
    try {
      // Rollback locks guard_ again, which the recursive mutex allows while it is already held
      // here.
      if (session.inTransaction) Rollback(session.sessionID);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    // Locks still recorded when the database closes point at a caller that
    // forgot to release them; the file closes anyway (which drops the byte
    // locks) and the fault is reported.
    const bool locksLeft = lockManager_ && lockManager_->HasLocks() && !givenUp;
    CloseAll();
    // The first error wins: a failed slot release, then a failed rollback, then the locks still
    // recorded.
    if (locksLeft && !failure)
      failure = std::make_exception_ptr(EZIDException(kNativeTableLocksRemain, "Some table locks still exist"));
  }
  // The session is reset even when an error is rethrown below.
  session.database = nullptr;
  session.sessionID = kInvalidSessionID;
  session.inTransaction = false;
  if (failure) std::rethrow_exception(failure);
}

// ---------------------------------------------------------------------------
// Database operations

std::vector<std::string> TZIDDiskDatabaseData::ListTableNames() {
  std::lock_guard lock(guard_);
  if (!tableList_ || !tableList_->IsOpen()) throw EZIDException(kNativeNilPointer, "Pointer is nil");
  // Names come from the list in memory; ListTableEntries reloads from the file first.
  return tableList_->ListNames();
}

std::vector<TZIDTableListEntry> TZIDDiskDatabaseData::ListTableEntries() {
  std::lock_guard lock(guard_);
  if (!tableList_ || !tableList_->IsOpen()) throw EZIDException(kNativeNilPointer, "Pointer is nil");
  tableList_->Load();
  return tableList_->Entries();
}

bool TZIDDiskDatabaseData::SessionFlushes(SessionID session) const {
  bool found = false;
  // Several sessions can share an ID (all are 0 in single-user mode), so any of them that flushes
  // wins. Example: session 0 without flush and session 1 with it: a commit of 0 returns false,
  // while ID -2 (no such session) returns true because session 1 flushes.
  for (const TZIDBaseSession* s : sessions_) {
    if (s->sessionID != session) continue;
    if (s->flushOnCommit) return true;
    found = true;
  }
  if (found) return false;
  if (sessions_.empty()) return true;
  for (const TZIDBaseSession* s : sessions_)
    if (s->flushOnCommit) return true;
  return false;
}

void TZIDDiskDatabaseData::Commit(SessionID session, bool flush) {
  std::lock_guard lock(guard_);
  TZIDDiskPageManager& pages = PageManager();
  const bool flushes = SessionFlushes(session);
  // The engine's own work (session -2) holds no table locks.
  if (multiUser_ && session >= 0) {
    // Locks on the modified tables are taken before any page is written; if they fail, nothing is
    // committed.
    if (!lockManager_->LockTablesForCommit(session))
      throw EZIDException(kNativeCommitTableLocksFailed, "Cannot commit changes. Locks of modified tables failed");
    if (flush && flushes) {
      pages.CommitDurable(session);
    } else {
      pages.Commit(session);
    }
    // The session's transaction is ended in the lock manager only after the page commit returns.
    lockManager_->EndOfTransaction(session);
  } else {
    // Single-user: every commit reaches the disk before it returns (a post
    // the station acknowledged survives a power loss): one flush, of the
    // redo log.
    if (flushes) {
      pages.CommitDurable(session);
    } else {
      pages.Commit(session);
    }
  }
}

void TZIDDiskDatabaseData::Rollback(SessionID session) {
  std::lock_guard lock(guard_);
  TZIDDiskPageManager& pages = PageManager();
  // The lock manager's transaction ends before the pages roll back; the hook then runs under the
  // guard with the same session ID.
  if (multiUser_ && session >= 0) lockManager_->EndOfTransaction(session);
  pages.Rollback(session);
  if (rollbackHook_) rollbackHook_(session);
}

void TZIDDiskDatabaseData::Flush() {
  std::lock_guard lock(guard_);
  PageManager().Checkpoint(/*flush=*/true);
}

ObjectID TZIDDiskDatabaseData::NextObjectID() {
  std::lock_guard lock(guard_);
  return PageManager().NextObjectID();
}

void TZIDDiskDatabaseData::LockTables() {
  std::lock_guard lock(guard_);
  TZIDDiskPageManager& pages = PageManager();
  // The tables lock is one byte at LockAreaPosition() + kTablesLockByte in the database file,
  // tried with the standard retry (about 90 s) before throwing.
  if (!RetryLock([&] { return pages.File().LockBytes(pages.LockAreaPosition() + kTablesLockByte); }))
    throw EZIDException(kNativeTablesLocked, "Database tables are locked");
}

void TZIDDiskDatabaseData::UnlockTables() {
  std::lock_guard lock(guard_);
  // Unlocking is tried once, without retry.
  if (!PageManager().File().UnlockBytes(PageManager().LockAreaPosition() + kTablesLockByte))
    throw EZIDException(kNativeTablesUnlockFailed, "Cannot unlock database tables");
}

void TZIDDiskDatabaseData::TruncateFreeTail() {
  std::lock_guard lock(guard_);
  PageManager().TruncateFreeTail();
}

TZIDTableListFile& TZIDDiskDatabaseData::TableList(int nilCode) {
  // Takes no guard itself; every caller already holds it. nilCode lets delete and rename report
  // their own error codes.
  if (!tableList_ || !tableList_->IsOpen()) throw EZIDException(nilCode, "Pointer is nil");
  // Another process may have changed the list since it was loaded; working
  // on a stale copy would write its tables out of the list at the next save.
  if (multiUser_) tableList_->Load();
  return *tableList_;
}

void TZIDDiskDatabaseData::AddTable(std::string_view name, ObjectID tableID, PageNo locksStart, PageNo countersStart,
                                    PageNo metadataStart) {
  std::lock_guard lock(guard_);
  TZIDTableListFile& list = TableList(kNativeNilPointer);
  list.Add(name, tableID, locksStart, countersStart, metadataStart);
  // Each change is saved right away, after TableList has reloaded the list in multi-user mode.
  list.Save();
}

TZIDTableListEntry TZIDDiskDatabaseData::FindTable(std::string_view name) {
  std::lock_guard lock(guard_);
  return TableList(kNativeNilPointer).Find(name);
}

bool TZIDDiskDatabaseData::TableExists(std::string_view name) {
  std::lock_guard lock(guard_);
  return TableList(kNativeNilPointer).Exists(name);
}

void TZIDDiskDatabaseData::DeleteTable(std::string_view name) {
  std::lock_guard lock(guard_);
  TZIDTableListFile& list = TableList(kNativeTableListForDelete);
  list.Delete(name);
  list.Save();
}

void TZIDDiskDatabaseData::RenameTable(std::string_view oldName, std::string_view newName) {
  std::lock_guard lock(guard_);
  TZIDTableListFile& list = TableList(kNativeTableListForRename);
  list.Rename(oldName, newName);
  list.Save();
}

}  // namespace zid
