// The commit path of TZIDDiskPageManager (disk_page_manager.h): the commit
// being gathered and its record in the redo log, the deferred writes, the
// writes in place of multi-user mode with their undo, and a big
// transaction's pages spilled to the file before its commit. The commits
// that wait for the checkpoint are disk_checkpoint.cpp's; recovery is
// disk_recovery.cpp's.
//
// Commits. Everything a commit writes (its pages, the free-space map pages
// and header it changed, a new file size) is gathered first and appended to
// the redo log as one record, the log flushed once (durable commits). A
// failure before the record is whole changes nothing (a record whose flush
// failed is cancelled, see VoidFailedRecord). A commit whose record is
// whole is done: when its writes in place fail and completing the file
// from the log fails too, it returns all the same, and the file is
// completed from the log before the next commit or checkpoint goes on.
//
// In multi-user mode other processes read the file itself: each commit is
// written in place right after its record (what each write replaces is
// read first, so that a failure can be undone) and checkpointed at once.
//
// Deferred writes. Opened by one writing process (single-user or
// exclusive), the free-space map pages and header that allocating and
// freeing change outside a commit are kept in memory and go to the file
// with the next commit, so that the file never holds an allocation of a
// transaction that did not commit. In multi-user mode other processes must
// see allocations at once: they go in place.
//
// Spilled pages. Once a session's private pages hold kSpillSize bytes,
// those past the committed end go in place as a big commit's would
// (disk_checkpoint.cpp), an encrypted database's enciphered in groups side
// by side; the commit then flushes the file before its record.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "common/byte_order.h"
#include "common/crc.h"
#include "common/exception.h"
#include "common/native_codes.h"
#include "disk/disk_page_manager.h"

namespace zid {

bool TZIDDiskPageManager::OverlayBacking::ReadWrittenAhead(PageNo pageNo, std::uint8_t* page) {
  const std::unique_ptr<TZIDRedoLog>& log = manager_.log_;
  return log && log->HasWrittenAhead() && log->ReadWrittenAheadPage(pageNo, manager_.Geometry(), page);
}

bool TZIDDiskPageManager::LoadPageBytes(PageNo pageNo, std::uint8_t* buffer, bool& plain) {
  if (const std::uint8_t* page = overlay_.Find(pageNo, &plain)) {
    std::memcpy(buffer, page, PageSize());
    return true;
  }
  plain = false;
  return file_.ReadAt(buffer, PageOffset(pageNo), PageSize());
}

void TZIDDiskPageManager::StampDataCRC(std::uint8_t* page) const {
  StoreLE<std::uint32_t>(page + page_header::kDataCRC, ZIDCrc32(page + kPageHeaderSize, PageDataSize()));
}

const std::uint8_t* TZIDDiskPageManager::StoredForm(PageNo pageNo, const std::uint8_t* plain) {
  writeBuffer_.assign(plain, plain + PageSize());
  StampDataCRC(writeBuffer_.data());
  // A cipher that failed may have left the copy plain or half enciphered:
  // it must not be stored as if enciphered.
  if (!encryption_.Encrypt(writeBuffer_[page_header::kPageCipher], writeBuffer_.data() + kPageHeaderSize,
                           PageDataSize(), password_.Password))
    throw EZIDException(kNativePageEncrypt, "Encrypt page error. PageNo: %d", pageNo);
  return writeBuffer_.data();
}

void TZIDDiskPageManager::StorePageBytes(PageNo pageNo, const std::uint8_t* buffer, bool sealed) {
  if (TZIDCommitImage* target = WriteTarget()) {
    // Map pages stay with the record: the commit may change them again,
    // and map pages past the used end belong to the committed state. A page
    // the log holds goes with the log, which would replay its older copy
    // over one placed in the file.
    TZIDCommitImage* const batch = overlay_.Batch();
    if ((target == batch || state_.Is(TZIDCommitStateKind::kSpilling)) && spill_.Places(pageNo) &&
        !FreeSpace().IsMapPage(pageNo) && !queue_.Holds(pageNo)) {
      PlaceInFile(pageNo, buffer, sealed);
      return;
    }
    bool added = false;
    queue_.Entry(*target, pageNo, added).assign(buffer, buffer + PageSize());
    target->MarkSealed(pageNo, sealed);
    // A big commit's pages go to the log ahead of its record rather than
    // being held twice in memory (by the session and here). The free-space
    // map pages stay: the commit may change them again.
    if (target == batch && added && state_.Is(TZIDCommitStateKind::kGatheringAhead) && deferWrites_ && log_ &&
        !FreeSpace().IsMapPage(pageNo) && (batchAheadBytes_ += PageSize()) >= kWriteAheadSize) {
      std::map<PageNo, std::vector<std::uint8_t>> ahead;
      for (auto page = batch->pages.begin(); page != batch->pages.end();) {
        if (FreeSpace().IsMapPage(page->first)) {
          ++page;
          continue;
        }
        overlay_.Pending().pages.erase(page->first);  // older than this
        ahead.emplace(page->first, std::move(page->second));
        page = batch->pages.erase(page);
      }
      // They go in place right after the record, as stored: enciphered
      // once, now.
      SealInPlace(ahead, *batch);
      log_->WriteAhead(ahead);
      batchAheadBytes_ = 0;
    }
    return;
  }
  file_.WriteAt(sealed ? StoredForm(pageNo, buffer) : buffer, kNativePageWrite, PageOffset(pageNo), PageSize());
}

void TZIDDiskPageManager::RolledBack(SessionID session) noexcept { spill_.RolledBack(session); }

void TZIDDiskPageManager::PrivatePagesGrew(SessionRecord& session) noexcept {
  // Asked again each time the pages grow by half the size: a transaction
  // that changes pages the file uses already spills nothing, and pays one
  // look per half size.
  const std::int64_t count = session.privatePages.Count();
  const std::int64_t step = std::max<std::int64_t>(1, kSpillSize / 2 / PageSize());
  // Under a statement's savepoint the pages stay: the savepoint puts back
  // what is in memory, never what went to the file. Nor while a commit is
  // gathered or the file waits to be completed from the log.
  if (!deferWrites_ || !log_ || !state_.Is(TZIDCommitStateKind::kIdle) || session.savepoint || !file_.IsWritable() ||
      count * PageSize() < kSpillSize || count % step != 0)
    return;
  try {
    SpillPrivatePages(session);
  } catch (...) {
    // They stay in memory, and the commit writes them.
  }
}

void TZIDDiskPageManager::SpillPrivatePages(SessionRecord& session) {
  CommitLock commitLock(*this, kNativeCommitLocked);
  AllocationLock lock(*this, /*retry=*/true, kNativeCommitLocked);
  const PageNo last = CommittedLastUsedPageNo();
  std::vector<PageNo> spill;
  for (std::int32_t i = session.privatePages.Count() - 1; i >= 0; --i) {
    const TZIDPage* page = session.privatePages.At(i);
    const PageNo pageNo = page->GetPageNo();
    if (pageNo <= last) break;
    // Record and BLOB pages: an insert fills them and moves on, where index
    // pages are searched again at every record and would come back at once.
    const PageType type = page->GetPageType();
    if (page->UseCount() == 0 && (type == kTableRecordPage || type == kTableBlobPage) &&
        !FreeSpace().IsMapPage(pageNo) && !queue_.Holds(pageNo) &&
        std::find(session.freedPages.begin(), session.freedPages.end(), pageNo) == session.freedPages.end())
      spill.push_back(pageNo);
  }
  // Too few past the end (the rest the file uses already): not worth it,
  // and asked again at every page the session changes.
  if (std::int64_t(spill.size()) * PageSize() < kSpillSize / 2) return;
  struct Scope {
    TZIDDiskPageManager& manager;
    ~Scope() {
      manager.state_.EndSpill();
      manager.spill_.EndPlacing();
    }
  } scope{*this};
  state_.BeginSpill();
  spill_.BeginPlacing(last + 1);
  std::sort(spill.begin(), spill.end());
  for (const PageNo pageNo : spill) WritePage(*session.privatePages.Find(pageNo));
  spill_.Flush();
  // The commit flushes them: they start for the disk now, while the
  // transaction goes on.
  spill_.StartWriteBack();
  try {
    spill_.Spilled(session.sessionID);
  } catch (...) {
    // No room to note whose they are: they stay private, and the commit
    // writes them.
    return;
  }
  // Out of memory: a read in the transaction takes them from the file.
  for (const PageNo pageNo : spill) session.privatePages.Extract(pageNo);
}

TZIDLogGeometry TZIDDiskPageManager::Geometry() const {
  return TZIDLogGeometry{PageSize(), pageAreaStart_, headerPosition_, logCipher_.get()};
}

void TZIDDiskPageManager::Commit(SessionID session) { CommitLogged(session, /*durable=*/false); }

void TZIDDiskPageManager::CommitDurable(SessionID session) { CommitLogged(session, /*durable=*/true); }

void TZIDDiskPageManager::CommitLogged(SessionID session, bool durable) {
  CheckCommit(session);
  if (!HasUncommittedPages(session) && (!deferWrites_ || overlay_.Pending().Empty())) {
    FinishCommit(session);
    return;
  }
  if (!file_.IsWritable() || !log_)
    throw EZIDException(kNativeHeaderWriteFileClosed, "Error - database file is not opened.");
  spill_.RefuseIfFailed(session);
  CommitLock commitLock(*this, kNativeCommitLocked);
  AllocationLock lock(*this, /*retry=*/true, kNativeCommitLocked);
  // A file removed or replaced under this process would take the commit
  // into a file nobody opens again.
  if (!file_.NamesOpenFile())
    throw EZIDException(kNativeFileChangedOutside,
                        "Cannot write changes. Database file was modified by external application");
  if (state_.Is(TZIDCommitStateKind::kRecordToVoid) && !VoidFailedRecord()) std::rethrow_exception(voidFailure_);
  TZIDCommitImage batch;
  struct BatchScope {
    TZIDDiskPageManager& manager;
    ~BatchScope() {
      manager.EndGathering();
      // A commit that failed before its record was complete drops what
      // went ahead of it; pages it placed in the file lie past the
      // committed end, where nothing reads them.
      if (manager.log_->WritingAhead()) manager.log_->AbandonAhead();
      manager.spill_.EndPlacing();
    }
  } scope{*this};
  GatherCommit(session, batch);
  FlushPlacedPages();
  TZIDCommitImage image = WithDeferredWrites(std::move(batch));
  if (deferWrites_ && log_->WritingAhead() && !(image.fileSize >= 0 && image.fileSize < file_.GetSize())) {
    RecordBigCommit(session, image, durable);
    return;
  }
  if (deferWrites_ && !(image.fileSize >= 0 && image.fileSize < file_.GetSize())) {
    RecordWaitingCommit(image, durable);
  } else {
    // A cut goes in place at once: no page waiting in memory may lie
    // beyond the new end when it is written later.
    WriteLoggedInPlace();
    WriteCommit(image, durable);
  }
  overlay_.Pending().Clear();
  FinishCommit(session);
  AfterCommit(durable);
  // After a checkpoint AfterCommit made, nothing waits to be shared.
  ShareLoggedWithCache();
  CheckInvariants();
}

void TZIDDiskPageManager::GatherCommit(SessionID session, TZIDCommitImage& batch) {
  const SessionRecord* staged = FindSession(session);
  BeginGathering(batch, staged && std::int64_t(staged->privatePages.Count()) * PageSize() >= kBigCommitSize);
  if (deferWrites_ && staged) spill_.BeginPlacing(FirstPageToPlace(*staged));
  ReadHeader();
  // Allocations went to the file as they were made (other processes must
  // see them at once) without a flush: the record holds their map pages,
  // or a replay after a power loss could leave its pages marked free.
  if (!deferWrites_ && staged) FreeSpace().Restate(staged->allocatedPages);
  StageCommit(session);
  // A file made by an earlier engine gets its identity with the first
  // commit of a writer that has it alone (a reader never changes a file).
  if (header_.Identity == 0 && deferWrites_) header_.Identity = NewDatabaseIdentity();
  header_.ChangeCount += 1;
  header_.CloseState = kCloseStateConsistent;
  WriteHeader(/*check=*/true);
  EndGathering();
}

void TZIDDiskPageManager::FlushPlacedPages() {
  // Pages placed in the file are on the disk before the record that makes
  // them part of the database can be, durable or not: a record replayed
  // after a power loss never points at pages the disk lacks.
  spill_.Flush();
  if (spill_.FileFlushOwed()) {
    try {
      file_.Flush();
    } catch (...) {
      // Pages spilled before the commit are no longer in memory: the
      // transaction can only be rolled back now.
      spill_.FlushFailed(std::current_exception());
      throw;
    }
  }
  spill_.Flushed();
}

TZIDCommitImage TZIDDiskPageManager::WithDeferredWrites(TZIDCommitImage&& batch) {
  // The deferred writes go with this commit.
  const TZIDCommitImage& pending = overlay_.Pending();
  if (pending.Empty()) return std::move(batch);
  TZIDCommitImage image = pending;
  image.Overlay(std::move(batch));
  return image;
}

void TZIDDiskPageManager::RecordBigCommit(SessionID session, TZIDCommitImage& image, bool durable) {
  // Most of its pages went to the log ahead of the record and are no
  // longer in memory, so they go in place at once, with what waits before
  // them, and the log is emptied.
  AppendToLog(image, durable);
  queue_.Recorded(durable);
  // Copies of pages written ahead that earlier commits left waiting are
  // older: reads and later records' changed bytes must not take them.
  for (const PageNo pageNo : log_->WrittenAheadPageNos())
    queue_.Drop(pageNo, [this](PageNo shared) { StopSharing(shared); });
  KeepLogged(std::move(image));
  overlay_.Pending().Clear();
  FinishCommit(session);
  try {
    CheckpointHeld(durable);
  } catch (...) {
    // The commit is whole in the log, which makes the file whole again.
    // When that fails too, the commit is done all the same (the log
    // replays it at the next open): its pages wait, read from memory and
    // from the log, and the next commit or checkpoint completes the file
    // from the log first, or is refused while it cannot.
    CompleteFromLog();
  }
}

void TZIDDiskPageManager::RecordWaitingCommit(TZIDCommitImage& image, bool durable) {
  // One writer: the flushed record is the commit; the pages go in place
  // at the next checkpoint. Pages the log holds already go as their
  // changed bytes.
  AppendToLog(image, durable, &queue_.Image(), &queue_.Patched());
  queue_.Recorded(durable);
  KeepLogged(std::move(image));
}

void TZIDDiskPageManager::BeginGathering(TZIDCommitImage& batch, bool big) {
  state_.BeginGathering(big);
  overlay_.SetBatch(&batch);
  batchAheadBytes_ = 0;
}

void TZIDDiskPageManager::EndGathering() noexcept {
  if (!state_.Gathering()) return;
  state_.EndGathering();
  overlay_.SetBatch(nullptr);
}

std::uint64_t TZIDDiskPageManager::OpenLogRun() {
  // The file header the record holds names the record's run, in the log
  // and wherever it goes in place; later writes of the header do too.
  log_->SetIdentity(header_.Identity);
  if (!deferWrites_) {
    // Another process may have written the file since: its header, fresh
    // in this commit, names the run the file stands at, and the count this
    // commit leads from.
    log_->SetBaseRun(header_.LogRun);
    log_->SetFileChangeCount(header_.ChangeCount - 1);
  }
  header_.LogRun = log_->OpenRun(Geometry());
  return header_.LogRun;
}

void TZIDDiskPageManager::AppendToLog(TZIDCommitImage& image, bool durable, const TZIDCommitImage* base,
                                      const std::unordered_set<PageNo>* fullPages, bool runOpen) {
  try {
    const std::uint64_t run = runOpen ? header_.LogRun : OpenLogRun();
    if (image.header) StoreLE<std::uint64_t>(image.header->data() + kLogRunOffset, run);
    log_->Append(image, Geometry(), durable, base, fullPages);
  } catch (...) {
    // The record failed (its flush, say) and may yet be whole in the log:
    // it must never be replayed, as a commit reported failed.
    if (log_->CancelFailed()) VoidFailedRecord();
    throw;
  }
}

bool TZIDDiskPageManager::VoidFailedRecord() {
  bool voided = !log_->CancelFailed() || log_->CancelLast();
  if (!voided) {
    // The log takes no write at the record: the commits before it go in
    // place and the log is deleted, as a checkpoint would empty it.
    try {
      WriteLoggedInPlace();
      file_.Flush();
      queue_.FileFlushed();
      log_->Discard(/*forGood=*/true);
      voided = true;
    } catch (...) {
      voidFailure_ = std::current_exception();
    }
  }
  if (voided) {
    if (state_.Is(TZIDCommitStateKind::kRecordToVoid)) {
      state_.Voided();
      voidFailure_ = nullptr;
      UnlockAllocation();
      UnlockCommit();
    }
    return true;
  }
  if (!state_.Is(TZIDCommitStateKind::kRecordToVoid)) {
    // Callers hold both locks: kept past their end, on the file (a reader
    // must not take the record that may not be replayed).
    try {
      LockFileForWritesInPlace();
    } catch (...) {}
    state_.RecordUnvoided();
    ++allocationLockCount_;
    ++commitLockCount_;
  }
  return false;
}

// What each write in place replaces is read first, so that a failure can
// be undone.
class TZIDDiskPageManager::InPlaceWrites {
 public:
  explicit InPlaceWrites(TZIDDatabaseFile& file) : file_(file), sizeBefore_(file.GetSize()) {}

  void Write(std::int64_t position, const std::uint8_t* bytes, std::size_t count, int code) {
    Before b{position, std::vector<std::uint8_t>(count)};
    if (position + static_cast<std::int64_t>(count) <= sizeBefore_ && file_.ReadAt(b.bytes.data(), position, count))
      before_.push_back(std::move(b));
    file_.WriteAt(bytes, code, position, count);
  }
  std::int64_t SizeBefore() const { return sizeBefore_; }
  // Puts back what the writes replaced, and the file's size; with flush,
  // on the disk. False when that fails.
  bool Undo(bool flush) noexcept {
    try {
      for (auto it = before_.rbegin(); it != before_.rend(); ++it)
        file_.WriteAt(it->bytes.data(), kNativePageWrite, it->position, it->bytes.size());
      if (file_.GetSize() != sizeBefore_) file_.SetSize(sizeBefore_);
      if (flush) file_.Flush();
      return true;
    } catch (...) {
      return false;
    }
  }

 private:
  struct Before {
    std::int64_t position;
    std::vector<std::uint8_t> bytes;
  };
  TZIDDatabaseFile& file_;
  const std::int64_t sizeBefore_;
  std::vector<Before> before_;
};

void TZIDDiskPageManager::WriteCommit(TZIDCommitImage& image, bool durable) {
  LockFileForWritesInPlace();
  // Commits without a flush reach the file in order all the same: the
  // record is on the disk before any of its writes in place, and those
  // before the log is emptied (the checkpoint flushes the file). Else a
  // power loss could keep some of the writes in place and lose the record
  // that completes them.
  const bool ordered = !durable;
  InPlaceWrites writes(file_);
  bool recorded = false;
  try {
    const bool marks = image.header && KeepsRun();
    if (marks) MarkFileCommitting(writes);
    AppendToLog(image, durable || ordered, nullptr, nullptr, /*runOpen=*/marks);
    recorded = true;
    if (ordered) queue_.OweFileFlush();
    WriteImageInPlace(image, writes);
  } catch (...) {
    // On the disk before the record is cancelled: else a crash could
    // leave part of the commit in the file with no record to complete it.
    const bool undone = writes.Undo(/*flush=*/recorded);
    // No record (its own failure voided it): the commit failed. A mark
    // left on the file names the run's last record, which is in place
    // already: the next taker of the allocation lock takes the mark away.
    if (!recorded) throw;
    // Undone, the record must never be replayed: the commit failed.
    if (undone) {
      if (!log_->CancelLast()) VoidFailedRecord();
      throw;
    }
    // Not undone, the record is what makes the file whole again: the
    // commit is done (it replays at the next open), completed from the log
    // now or, when that fails too, by the next taker of the allocation lock
    // (in this process, before its next commit).
    CompleteFromLog();
  }
  if (durable) queue_.OweFileFlush();
}

void TZIDDiskPageManager::MarkFileCommitting(InPlaceWrites& writes) {
  // The file is marked (CloseState 1, as it stands otherwise) before the
  // record: the records of a kept run stay in the log after their writes
  // in place, so the mark alone tells the next taker of the allocation
  // lock that this commit stopped half-way (InterruptedCommitLeft). The
  // log and its run's header are there first: a marked file beside a log
  // that holds no record is one whose commit stopped before its record,
  // not one whose log was lost. A file that cannot take the mark takes no
  // record either.
  try {
    OpenLogRun();
  } catch (...) {
    if (log_->CancelFailed()) VoidFailedRecord();
    throw;
  }
  std::array<std::uint8_t, kFileHeaderSize> marked;
  file_.ReadAtStrict(marked.data(), kNativeHeaderRead, headerPosition_, kFileHeaderSize);
  marked[kCloseStateOffset] = kCloseStateCommitting;
  writes.Write(headerPosition_, marked.data(), kFileHeaderSize, kNativeHeaderWrite);
  placedCommitting_ = marked;
}

void TZIDDiskPageManager::WriteImageInPlace(const TZIDCommitImage& image, InPlaceWrites& writes) {
  // In place, under CloseState 1 as other readers of the format expect.
  if (image.header && !KeepsRun()) {
    std::array<std::uint8_t, kFileHeaderSize> committing = *image.header;
    committing[kCloseStateOffset] = kCloseStateCommitting;
    writes.Write(headerPosition_, committing.data(), kFileHeaderSize, kNativeHeaderWrite);
    placedCommitting_ = committing;
  }
  if (log_->WroteAhead())
    log_->ReadWrittenAhead(Geometry(), [&](PageNo pageNo, const std::uint8_t* bytes) {
      writes.Write(PageOffset(pageNo), bytes, PageSize(), kNativePageWrite);
    });
  ForEachStored(image, [&](PageNo pageNo, const std::uint8_t* bytes, std::size_t size) {
    writes.Write(PageOffset(pageNo), bytes, size, kNativePageWrite);
  });
  if (image.fileSize >= 0 && image.fileSize < writes.SizeBefore()) file_.SetSize(image.fileSize);
  if (image.header) file_.WriteAt(image.header->data(), kNativeHeaderWrite, headerPosition_, kFileHeaderSize);
}

}  // namespace zid
