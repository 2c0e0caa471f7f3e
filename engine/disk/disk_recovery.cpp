// Recovery of TZIDDiskPageManager (disk_page_manager.h) from the redo
// log: at open, after another process died in a commit, and a reader's
// view of the log's whole records.
//
// Recovery. A writer opening the file replays the log's whole records
// into it, flushes it and deletes the log before anything reads a page; in
// multi-user mode, the process that next takes the allocation lock after
// another died in a commit does the same. A read-only opener reads through
// the log's whole records in memory, taken at open and again at each read
// snapshot, so that it sees what a writer committed and has not yet
// written in place.
#include <array>
#include <string>

#include "common/byte_order.h"
#include "common/exception.h"
#include "common/native_codes.h"
#include "disk/disk_page_manager.h"

namespace zid {
namespace {

// A damaged log refuses every opener but a repair by hand (TZIDLogSalvage).
[[noreturn]] void RaiseDamagedLog(const std::string& path, const TZIDLogScan& scan, int records) {
  throw EZIDException(kNativeLogDamaged,
                      "The redo log '%s' is damaged: %s. Nothing was written to the database file; 'zid "
                      "repair' writes the %d whole records before the damage and keeps the log aside",
                      path, scan.reason, records);
}

}  // namespace

bool TZIDDiskPageManager::KeepsRun() const { return MultiUser() && !ZIDTransientOpenMode(); }

bool TZIDDiskPageManager::InterruptedCommitLeft() {
  // A run's records stay in the log after their writes in place: the file
  // header tells, written under CloseState 1 first and last without it.
  if (KeepsRun()) return HeaderOnDisk().CloseState == kCloseStateCommitting;
  // Else a record at the log's start; or a file a kept-run writer marked
  // beside its run without a record (it died before its record): only the
  // mark goes, or every commit here would be refused as another program's.
  return TZIDRedoLog::HasRecord(log_->Path()) ||
         (HeaderOnDisk().CloseState == kCloseStateCommitting && TZIDRedoLog::HoldsRun(log_->Path()));
}

void TZIDDiskPageManager::CompleteInterruptedCommit() {
  if (!MultiUser() || !log_ || !file_.IsWritable() || allocationLockCount_ > 0) return;
  if (!InterruptedCommitLeft()) return;
  // A living writer holds the allocation lock until its record is checkpointed
  // away; the taker of a free lock finds a dead writer's record and completes it.
  AllocationLock lock(*this, /*retry=*/true, kNativeCommitLocked);
}

void TZIDDiskPageManager::RecoverAtOpen() {
  // The commit and allocation locks are held since the start of the open,
  // so no other process is writing a commit: a record in the log is one a
  // process left when it died in a commit, or one a single writer left
  // without its checkpoint (its pages were never written in place). It is
  // completed now, before any page is read.
  if (!MultiUser()) {
    RecoverFromLog();
  } else if (!KeepsRun()) {
    // A record, or the mark a kept-run writer left dying before its record.
    if (InterruptedCommitLeft()) RecoverFromLog();
  } else {
    // Alone (no other writer shares the mark), the file may lack any of the
    // run's writes in place (a power loss drops what was not flushed): the
    // whole run goes in again. Beside living writers, the file holds them
    // all but for a commit stopped half-way.
    const bool alone = !file_.IsByteLocked(kOpenerMarkPosition);
    if (!file_.ShareByte(kOpenerMarkPosition)) throw EZIDException(kNativeOpenLocked, "Database is locked");
    if (alone && TZIDRedoLog::HasRecord(log_->Path())) RecoverFromLog();
    else if (InterruptedCommitLeft()) RecoverFromLog(/*lastRecordOnly=*/true);
  }
}

void TZIDDiskPageManager::RefuseSealedWithoutKey(TZIDLogScan& scan, TZIDCommitImage& image, int& records) {
  // Only a log of another database's kind can hold them (this one has no
  // key when it is not encrypted): its pages are not known, and never go
  // in place.
  if (!scan.needsKey || scan.end != TZIDLogScan::End::Clean) return;
  scan.end = TZIDLogScan::End::Damaged;
  scan.damagedAt = TZIDRedoLog::kRecordsStart;
  scan.damagedRecord = 1;
  scan.reason = "its records are enciphered and the database file is not encrypted";
  image.Clear();
  records = 0;
}

void TZIDDiskPageManager::TakeLogView(bool atOpen) {
  TZIDRedoLog::ViewMark& mark = overlay_.LogViewMark();
  TZIDCommitImage& view = overlay_.LogView();
  mark = {};
  const TZIDLogOwner owner = LogOwnerOnDisk();
  const std::string path = TZIDRedoLog::PathFor(file_.FileName());
  // At open a reader looks at the whole log once, as a writer would: a
  // damaged log is reported, not read as a shorter one.
  TZIDLogScan scan;
  int records = 0;
  view = TZIDRedoLog::ReadCommitted(path, Geometry(), &records, &mark, &owner, atOpen ? &scan : nullptr);
  RefuseSealedWithoutKey(scan, view, records);
  // Under a repair by hand, the reader reads the records before the damage.
  if (scan.end == TZIDLogScan::End::Damaged && !TZIDLogSalvage::Active()) RaiseDamagedLog(path, scan, records);
  // A file marked by a multi-user commit that stopped before its record was
  // whole (the log holds its run and not one whole record) holds the commits
  // before it as they were: the next writer only takes the mark away, and
  // the reader sees the header as that writer will leave it, not a file
  // left half-written. The view is taken again at each read while it holds
  // no record, until that writer has come.
  if (records == 0 && scan.end == TZIDLogScan::End::Clean && TZIDRedoLog::HoldsRun(path)) {
    std::array<std::uint8_t, kFileHeaderSize> bytes;
    file_.ReadAtStrict(bytes.data(), kNativeHeaderRead, headerPosition_, kFileHeaderSize);
    if (bytes[kCloseStateOffset] == kCloseStateCommitting) {
      bytes[kCloseStateOffset] = kCloseStateConsistent;
      view.header = bytes;
    }
  }
}

TZIDCommitImage& TZIDDiskPageManager::LogView() {
  // Under the commit lock no writer empties the log or cancels a record.
  TZIDCommitImage& view = overlay_.LogView();
  if (commitLockCount_ > 0 || view.Empty()) return view;
  if (!TZIDRedoLog::StillHolds(TZIDRedoLog::PathFor(file_.FileName()), overlay_.LogViewMark())) TakeLogView();
  return view;
}

void TZIDDiskPageManager::CompleteFromLog() noexcept {
  state_.StoppedInPlace();
  try {
    // This process holds the locks: the run's last record is its own.
    RecoverFromLog(/*lastRecordOnly=*/KeepsRun());
  } catch (...) {
    // Still needed: the next taker of the allocation lock tries again.
  }
}

TZIDFileHeader TZIDDiskPageManager::HeaderOnDisk() {
  std::uint8_t bytes[kFileHeaderSize];
  file_.ReadAtStrict(bytes, kNativeHeaderRead, headerPosition_, kFileHeaderSize);
  return TZIDFileHeader::Decode(bytes);
}

TZIDLogOwner TZIDDiskPageManager::LogOwnerOnDisk() {
  const TZIDFileHeader stored = HeaderOnDisk();
  return TZIDLogOwner{stored.Identity, stored.LogRun, stored.ChangeCount, stored.TotalPageCount};
}

void TZIDDiskPageManager::RecoverFromLog(bool lastRecordOnly) {
  LockFileForWritesInPlace();
  int records = 0;
  const TZIDLogOwner owner = LogOwnerOnDisk();
  TZIDLogScan scan;
  TZIDCommitImage image =
      TZIDRedoLog::ReadCommitted(log_->Path(), Geometry(), &records, nullptr, &owner, &scan, lastRecordOnly);
  RefuseSealedWithoutKey(scan, image, records);
  if (scan.end == TZIDLogScan::End::Foreign) {
    // Never written into this file; kept for a look by hand.
    const std::string aside = TZIDRedoLog::SetAside(log_->Path(), ".foreign");
    log_->Discard();
    // A repair by hand opens the file exclusively: it goes on without the
    // log, and says where the log went.
    const TZIDLogSalvage::Report* salvage = TZIDLogSalvage::Active();
    if (!salvage)
      throw EZIDException(kNativeLogOfAnotherFile,
                          "The redo log of database file '%s' belongs to another file (%s): nothing of it was "
                          "written to the database file. It is kept as '%s'",
                          file_.FileName(), scan.reason, aside);
    (*salvage)("redo log: belongs to another file (" + scan.reason + "), nothing of it written; kept as '" + aside +
               "'");
    image.Clear();
    records = 0;
  }
  if (scan.end == TZIDLogScan::End::Damaged) {
    const TZIDLogSalvage::Report* salvage = TZIDLogSalvage::Active();
    if (!salvage) RaiseDamagedLog(log_->Path(), scan, records);
    if (records > 0) {
      ApplyImage(image);
      file_.Flush();
    }
    const std::string aside = TZIDRedoLog::SetAside(log_->Path(), ".damaged");
    (*salvage)("redo log: " + std::to_string(records) + " records written to the file; the log from record " +
               std::to_string(scan.damagedRecord) + " on (" + scan.reason + ") is kept as '" + aside + "'");
  } else if (records > 0 && !(lastRecordOnly && image.header &&
                              LoadLE<std::int32_t>(image.header->data() + kChangeCountOffset) == owner.changeCount)) {
    ApplyImage(image);
    file_.Flush();
  } else if (HeaderOnDisk().CloseState == kCloseStateCommitting &&
             (lastRecordOnly || TZIDRedoLog::HoldsRun(log_->Path()))) {
    // The commit that marked the file stopped before its record was whole:
    // the file holds the run's records (the last one is the commit before
    // it). Only the mark goes, the run's writes in place on the disk before
    // the log is deleted.
    std::array<std::uint8_t, kFileHeaderSize> bytes;
    file_.ReadAtStrict(bytes.data(), kNativeHeaderRead, headerPosition_, kFileHeaderSize);
    bytes[kCloseStateOffset] = kCloseStateConsistent;
    file_.WriteAt(bytes.data(), kNativeHeaderWrite, headerPosition_, kFileHeaderSize);
    file_.Flush();
  } else if (records > 0) {
    file_.Flush();
  }
  // Whatever waited in memory was in the log: it is in place now.
  ForgetLogged();
  log_->Discard();
  state_.Completed();
}

TZIDDiskPageManager::ReadSnapshot::ReadSnapshot(TZIDDiskPageManager& manager)
    : manager_(manager), lock_(manager, kNativeDatabaseLocked) {
  ++manager.snapshots_;
  try {
    manager.ClearCache();
    // What a writer committed and has not written in place yet is read
    // through the log (a writer of this process has it in memory already).
    // A writer of a run kept in the log has its file whole in place (but
    // for a commit stopped half-way, completed now): a view of the run
    // would hide allocations made in place since its records.
    if (manager.file_.IsWritable() && manager.KeepsRun()) manager.CompleteInterruptedCommit();
    else if (!manager.deferWrites_ && manager.file_.IsOpen()) manager.TakeLogView();
    manager.ReadHeader();
    if (manager.freeSpace_) manager.freeSpace_->Refresh();
  } catch (...) {
    // No snapshot was taken: the page count must take its lock again.
    Leave();
    throw;
  }
}

TZIDDiskPageManager::ReadSnapshot::~ReadSnapshot() { Leave(); }

void TZIDDiskPageManager::ReadSnapshot::Leave() noexcept {
  --manager_.snapshots_;
  // A writer's own commits go in place after the snapshot: a view of the
  // log would hide them.
  if (manager_.file_.IsWritable()) manager_.overlay_.LogView().Clear();
}

}  // namespace zid
