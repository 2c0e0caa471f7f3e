// TZIDDiskPageManager: the page manager of a database file. It creates,
// opens, validates and closes the file, reads and writes its header, turns
// page numbers into file offsets, reads and writes whole pages (through the
// encryption hook) and parts of pages, allocates and frees page numbers
// through the free-space manager, makes commits atomic through the redo log
// beside the file (redo_log.h) and, in multi-user mode, re-reads cached
// pages another process changed. The lists and transaction rules are the
// base class's.
//
// Its state is held in named pieces: the places a page's newest bytes wait
// in, asked in one order (TZIDPageOverlay, page_overlay.h), the commits
// waiting for the checkpoint (TZIDCheckpointQueue, checkpoint_queue.h),
// and the pages that go into the file ahead of their commit's record
// (TZIDSpillState, spill_state.h); the manager coordinates them with the
// file, its locks and the log. Its code lies in four files, one per
// concern, each opening with the rules of its part:
// - disk_page_manager.cpp: the file, its header, pages, allocation and its
//   locks, the cache;
// - disk_commit.cpp: the commit being gathered and its record in the log,
//   the deferred writes, multi-user writes in place and their undo, and a
//   big transaction's pages spilled before its commit;
// - disk_checkpoint.cpp: the commits waiting in memory for the checkpoint,
//   the checkpoint, and a big commit's new pages placed in the file;
// - disk_recovery.cpp: recovery from the log at open and after another
//   process died in a commit, and a reader's view of the log.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/types.h"
#include "crypto/stream_cipher.h"
#include "disk/checkpoint_queue.h"
#include "disk/coalescing_writer.h"
#include "disk/commit_state.h"
#include "disk/database_file.h"
#include "disk/encryption_hook.h"
#include "disk/file_layout.h"
#include "disk/free_space.h"
#include "disk/page_manager.h"
#include "disk/page_overlay.h"
#include "disk/redo_log.h"
#include "disk/spill_state.h"
#include "disk/table_pages_cache.h"

namespace zid {

class TZIDDiskPageManager : public TZIDPageManager {
 public:
  TZIDDiskPageManager();
  ~TZIDDiskPageManager() override;

  // ---- file level ----
  // Creates a new database file (10461 when this manager's file is open;
  // 30447 for a password with a cipher code outside 0..7).
  // The caller then builds the system directory and commits it.
  void CreateDatabaseFile(const std::string& fileName, const TZIDPassword& password,
                          std::uint16_t pagesPerExtent = kDefaultPagesPerExtent,
                          std::uint16_t pageSize = kDefaultPageSize);
  // Opens and validates an existing file (10462 when open; 20230 locked;
  // 10470 signature; 30445 password; 20237 format). multiUser and readOnly
  // come back as they were settled; needsRepair reports a file left in a
  // commit or too old to use.
  void OpenDatabaseFile(const std::string& fileName, const TZIDPassword& password, bool& multiUser, bool exclusive,
                        bool& needsRepair, bool& readOnly);
  // Writes what is still deferred, checkpoints and closes.
  void CloseDatabaseFile();
  bool IsOpen() const { return file_.IsOpen(); }

  // Header at the header position: 10459 / 10460 when the file is closed.
  void ReadHeader();
  // With check, in transient-open mode only, refuses (20196) to overwrite
  // a header another program changed mid-commit.
  void WriteHeader(bool check);
  TZIDFileHeader& Header() { return header_; }
  const TZIDFileHeader& Header() const { return header_; }
  const TZIDCryptoBlock& CryptoBlock() const { return cryptoBlock_; }

  // File offset of a page; 10471 for -1.
  std::int64_t PageOffset(PageNo pageNo) const;
  // count bytes at offset within the page, read or written straight in the
  // file (10476 / 10477 when they pass the page's end).
  void ReadPagePart(void* buffer, PageNo pageNo, std::uint32_t count, std::uint32_t offset);
  void WritePagePart(const void* buffer, PageNo pageNo, std::uint32_t count, std::uint32_t offset);
  // The stored version (multi-user mode only; else and on any failure
  // kFreedPageVersion). A file whose handle was lost with its locks raises
  // 30503 instead: its cached pages must not pass as current.
  std::int32_t ReadPageVersion(PageNo pageNo);
  void WritePageVersion(PageNo pageNo, std::int32_t version);
  // Byte locks within a page, for the direct-access internal files.
  bool LockPageBytes(PageNo pageNo, std::uint32_t offset, std::uint32_t count = 1);
  bool UnlockPageBytes(PageNo pageNo, std::uint32_t offset, std::uint32_t count = 1);
  bool IsPageByteLocked(PageNo pageNo, std::uint32_t offset, std::uint32_t count = 1);
  // The same asked without taking the lock (TZIDDatabaseFile::PeekRegionLocked).
  bool PeekPageByteLocked(PageNo pageNo, std::uint32_t offset, std::uint32_t count = 1);

  // The next object identifier of the database (30399, 30401).
  std::int32_t NextObjectID();
  // Cuts every page after LastUsedPageNo off the file.
  void TruncateFreeTail();
  // Sets the file's size for the free-space manager: growth goes to the
  // file at once, with its blocks reserved (a full disk fails here, before
  // any commit); a cut is deferred with the writes it belongs to.
  void ResizeFile(std::int64_t size);
  bool IsEncrypted() const { return header_.IsEncrypted(); }

  // The allocation lock (lock-area byte 4), nested: the file lock is taken
  // when the count goes 0 -> 1 and released when it returns to 0. With
  // retry the standard retry applies; false when it could not be had.
  bool LockAllocation(bool retry);
  void UnlockAllocation() noexcept;
  // A single-user writer's allocations and commits that only append to the
  // log change nothing another process reads (readers take the file and
  // the log's whole records, and no other process writes): then the
  // allocation and commit locks are taken within this process only, and
  // on the file (LockFileForWritesInPlace) only around writes in place and
  // changes of the log's start (checkpoints, recovery, close).
  bool LocksInProcessOnly() const;
  void LockFileForWritesInPlace();
  // Multi-user: when the log holds a record that no living commit is
  // writing (its process died half-way through its writes in place), that
  // commit is completed now. Called before a session reads a table under a
  // lock, so that no page of a half-applied commit is read and taken as
  // current.
  void CompleteInterruptedCommit();
  // Raises code "Database is locked" when the lock cannot be had.
  class AllocationLock {
   public:
    AllocationLock(TZIDDiskPageManager& manager, bool retry, int nativeCode);
    ~AllocationLock() { manager_.UnlockAllocation(); }
    AllocationLock(const AllocationLock&) = delete;
    AllocationLock& operator=(const AllocationLock&) = delete;

   private:
    TZIDDiskPageManager& manager_;
  };

  // The commit lock (lock-area byte 5), nested the same way, with the
  // standard retry; raises code "Database is locked" when it cannot be had.
  // Commits hold it while they write in place, readers for one committed
  // state. Whoever takes both takes it first.
  class CommitLock {
   public:
    CommitLock(TZIDDiskPageManager& manager, int nativeCode);
    ~CommitLock();
    CommitLock(const CommitLock&) = delete;
    CommitLock& operator=(const CommitLock&) = delete;

   private:
    TZIDDiskPageManager& manager_;
  };

  TZIDDatabaseFile& File() { return file_; }
  TZIDDatabaseFreeSpaceManager& FreeSpace();
  bool HasFreeSpaceManager() const { return freeSpace_ != nullptr; }
  TZIDDiskTablePagesCacheManager& TablePagesCache() { return tablePagesCache_; }
  const TZIDPassword& Password() const { return password_; }
  bool Exclusive() const { return exclusive_; }
  bool ReadOnly() const { return !file_.IsWritable(); }

  std::int64_t HeaderPosition() const { return headerPosition_; }
  std::int64_t CryptoBlockPosition() const { return cryptoBlockPosition_; }
  std::int64_t LockAreaPosition() const { return lockAreaPosition_; }
  std::int64_t NextObjectIDPosition() const { return nextObjectIDPosition_; }
  std::int64_t PageAreaStart() const { return pageAreaStart_; }

  // ---- page manager slots ----
  // TotalPageCount, or the pages the file holds when that is fewer.
  std::int32_t PageCount() override;
  bool IsPageCurrentForSession(SessionID session, TZIDPage& page) override;
  void NotePageCurrentForSession(SessionID session, TZIDPage& page) override;
  void AssignNewPage(TZIDPage& page) override;
  void FreePageNo(PageNo pageNo) override;
  bool ReadPage(TZIDPage& page) override;
  void WritePage(TZIDPage& page) override;
  void MarkPageFreed(SessionID session, PageNo pageNo) override;
  TZIDPage* GetPage(SessionID session, PageNo pageNo, bool checkCurrent, PageType expectedType) override;
  // A commit through the redo log, the log not flushed.
  void Commit(SessionID session) override;
  // A commit that is on the disk when it returns: one flush, of the log.
  void CommitDurable(SessionID session);
  // Writes what is deferred as a commit, flushes the file (with flush, or
  // when durable commits went to the log since the last checkpoint) and
  // empties the log: the file alone then holds the database. With
  // deleteLog (the close) the log is deleted rather than emptied.
  void Checkpoint(bool flush, bool deleteLog = false);
  // Log size past which a commit checkpoints.
  static constexpr std::int64_t kCheckpointLogSize = 4 << 20;

  // Within its scope, a page of the session found current once (read, or
  // its version compared with the file's) passes as current without asking
  // the file again. For a read of a table's counters in multi-user mode,
  // which visits the same page several times: the session holds a lock on
  // the table that keeps other sessions' commits to it out meanwhile.
  class CurrentPagesScope {
   public:
    CurrentPagesScope(TZIDDiskPageManager& manager, SessionID session);
    ~CurrentPagesScope();
    CurrentPagesScope(const CurrentPagesScope&) = delete;
    CurrentPagesScope& operator=(const CurrentPagesScope&) = delete;

   private:
    TZIDDiskPageManager& manager_;
    const bool outermost_;
  };

  // Holds the commit lock for a reader that must see one committed state
  // of a file other processes write, drops the cached pages and takes the
  // log's whole records again, so that everything is read under it. Writers go on allocating meanwhile (their
  // allocations stay out of the file until they commit); their commits
  // wait.
  class ReadSnapshot {
   public:
    explicit ReadSnapshot(TZIDDiskPageManager& manager);
    ~ReadSnapshot();
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;

   private:
    void Leave() noexcept;

    TZIDDiskPageManager& manager_;
    CommitLock lock_;
  };

 protected:
  void RefreshIfStale(TZIDPage& page) override;
  // A page whose buffer served as a waiting commit's copy: the copy goes
  // back into the checkpoint queue.
  void UnshareBuffer(TZIDPage& page) override;

 private:
  // ---- the file, its header, pages, allocation and its locks: disk_page_manager.cpp ----
  // Takes (single-user) or checks (multi-user) the sole-writer byte; raises
  // 20094 when another process writes the file in single-user mode.
  void TakeSoleWriterLock();
  void UnlockCommit() noexcept;
  // The one reset of a file's state: the positions of the file's areas at
  // their defaults, no lock held, nothing waiting or owed, the log
  // forgotten, no commit under way (a file made, opened or closed).
  void ResetFileState();
  void ResetPositions();
  // Debug builds: the invariants between the pieces of state, checked
  // where a commit or checkpoint ends.
  void CheckInvariants() const;
  // Makes the log's key from the password (encrypted), or drops it.
  void KeyLog(bool encrypted);
  bool ReadOnlyProbe(const std::string& fileName, bool multiUser);
  // The steps of an open, in order: whether this process may write the
  // file (readOnly and multiUser settled), the handle, the preamble (the
  // header checked, the password, the positions of the file's areas),
  // then the log: a writer's recovery from it, or a reader's view of it.
  void SettleAccess(const std::string& fileName, bool& multiUser, bool& readOnly);
  void OpenHandle(const std::string& fileName, bool readOnly, bool exclusive, bool& multiUser);
  void ReadPreamble();
  void TakeLogAtOpen(const std::string& fileName);

  // ---- the commit being gathered and its record, writes in place, spills: disk_commit.cpp ----
  void CommitLogged(SessionID session, bool durable);
  // The steps of a commit, in order: the session's pages and the new
  // header gathered into batch; the pages placed in the file ahead of the
  // record flushed; the deferred writes taken with it; then its record,
  // one of three ways: a big commit's (its pages went to the log ahead of
  // the record, and go in place at once), a waiting one's (one writer: the
  // pages wait in memory for the checkpoint), or written in place at once
  // (multi-user mode, or a cut of the file: WriteCommit).
  void GatherCommit(SessionID session, TZIDCommitImage& batch);
  void FlushPlacedPages();
  TZIDCommitImage WithDeferredWrites(TZIDCommitImage&& batch);
  void RecordBigCommit(SessionID session, TZIDCommitImage& image, bool durable);
  void RecordWaitingCommit(TZIDCommitImage& image, bool durable);
  // The commit being gathered is batch from here on (big: its pages go to
  // the log ahead of its record), until EndGathering.
  void BeginGathering(TZIDCommitImage& batch, bool big);
  void EndGathering() noexcept;
  // Appends image to the log, then writes it in place; on failure the file
  // is as before and the error raised, or, when the writes cannot be undone,
  // the commit is done and the file is completed from the log (now, or
  // before the next commit).
  void WriteCommit(TZIDCommitImage& image, bool durable);
  // Writes in place that keep what they replace (disk_commit.cpp).
  class InPlaceWrites;
  // Before a kept run's record: the file marked as in a commit (CloseState 1).
  void MarkFileCommitting(InPlaceWrites& writes);
  // A recorded commit's writes in place: the header under CloseState 1,
  // the pages written ahead, the commit's pages, the cut, the header.
  void WriteImageInPlace(const TZIDCommitImage& image, InPlaceWrites& writes);
  TZIDLogGeometry Geometry() const;
  // Where writes go now: the commit being gathered, the deferred writes,
  // or (null) the file.
  TZIDCommitImage* WriteTarget() { return overlay_.WriteTarget(deferWrites_); }
  // Appends image to the log; a record that failed and could not be made
  // invalid again is voided (VoidFailedRecord) before the error is raised.
  // runOpen: OpenLogRun was called for it under the same locks.
  void AppendToLog(TZIDCommitImage& image, bool durable, const TZIDCommitImage* base = nullptr,
                   const std::unordered_set<PageNo>* fullPages = nullptr, bool runOpen = false);
  // Readies the log for this process's next record (identity, the run the
  // file stands at, the count it leads from; the log opened and its run
  // begun or followed) and returns the run's salt.
  std::uint64_t OpenLogRun();
  // Makes a failed record that may be whole in the log unreplayable: the
  // log cancels it, or else the commits before it go in place, the file is
  // flushed and the log deleted. While neither can be done, this process
  // keeps the commit and allocation locks (no other process replays the
  // log or reads through it) and refuses further commits and checkpoints,
  // trying again at each; false then.
  bool VoidFailedRecord();
  // A page's bytes as the file holds them after every write so far; plain
  // says whether they came plain (a sealed page waiting in memory) or as
  // stored.
  bool LoadPageBytes(PageNo pageNo, std::uint8_t* buffer, bool& plain);
  // A page's bytes on their way: sealed ones (an encrypted database's
  // enciphered pages) come plain and stay so while they wait in memory and
  // go to the log; they are enciphered only where they go in place.
  void StorePageBytes(PageNo pageNo, const std::uint8_t* buffer, bool sealed);
  // A sealed page's DataCRC: the CRC of its plain data, taken where it is
  // enciphered (the plain copies waiting in memory and in the log do not
  // carry it, so that it changes no byte of their records).
  void StampDataCRC(std::uint8_t* page) const;
  // A sealed page as stored: its DataCRC stamped and enciphered with the
  // page chaining, into writeBuffer_ (30448 when the cipher fails).
  const std::uint8_t* StoredForm(PageNo pageNo, const std::uint8_t* plain);
  // Makes count whole sealed pages their stored form where they lie: the
  // DataCRC stamped, the data enciphered with the page chaining, up to
  // kSealBatch of one cipher side by side (30448 naming first when a
  // cipher fails).
  void SealPages(std::uint8_t* const* pages, std::size_t count, PageNo first);
  // Hands each page of image to emit as stored, in order: sealed ones
  // enciphered with the page chaining, up to kSealBatch side by side.
  void ForEachStored(const TZIDCommitImage& image,
                     const std::function<void(PageNo, const std::uint8_t*, std::size_t)>& emit);
  // The same for pages given one by one, in the order given: sealed ones
  // plain.
  struct StoredSource {
    PageNo pageNo;
    const std::uint8_t* bytes;
    std::size_t size;
    bool sealed;
  };
  void ForEachStored(const std::vector<StoredSource>& pages,
                     const std::function<void(PageNo, const std::uint8_t*, std::size_t)>& emit);
  // The same for pages that leave memory for good (a big commit's written
  // ahead): enciphered where they lie.
  void SealInPlace(std::map<PageNo, std::vector<std::uint8_t>>& pages, const TZIDCommitImage& marks);
  // A big transaction's new pages leave memory before the commit: once a
  // session's private pages hold kSpillSize bytes, those past the committed
  // end go in place as a big commit's would (the commit then flushes the
  // file before its record); reads of them come back from the file, a
  // rollback leaves them as unused bytes past the committed end.
  void PrivatePagesGrew(SessionRecord& session) noexcept override;
  void RolledBack(SessionID session) noexcept override;
  void SpillPrivatePages(SessionRecord& session);

  // ---- commits waiting for the checkpoint, the checkpoint: disk_checkpoint.cpp ----
  // Takes a logged commit's pages into the checkpoint queue.
  void KeepLogged(TZIDCommitImage&& image);
  // Once the queue holds enough pages of its own more than the last pass
  // left, the waiting pages whose bytes an unpinned cached page holds
  // unchanged are served by that page's buffer instead, so they are in
  // memory once.
  void ShareLoggedWithCache();
  // The cached page of pageNo no longer serves its waiting bytes.
  void StopSharing(PageNo pageNo);
  // Forgets what waits in memory (in place now, or never to go).
  void ForgetLogged();
  // Writes the commits that wait in memory in place, under CloseState 1,
  // without a flush; on failure they stay waiting (the log holds them).
  void WriteLoggedInPlace();
  // Everything in place, the file flushed (with flush, or when durable
  // commits went to the log since the last one), the log emptied (or,
  // with deleteLog, deleted).
  void CheckpointHeld(bool flush, bool deleteLog = false);
  // After a commit: the checkpoint that multi-user mode or the log's size asks for.
  void AfterCommit(bool durable);
  // Writes image's pages, then what afterPages adds to the same writer,
  // then the cut and the header.
  void ApplyImage(const TZIDCommitImage& image, const std::function<void(TZIDCoalescingWriter&)>& afterPages = {});
  // The highest page number any state a reader may see or an opener may
  // replay uses: the file's, that of the commits waiting in the log, or
  // the highest page the log's records hold.
  PageNo CommittedLastUsedPageNo();
  // A big commit's new pages: the first page number no committed state
  // uses (above the LastUsedPageNo of the file's header and of the commits
  // waiting in the log), or kNothingToPlace when the session's pages past
  // it are too few to be worth a flush of their own.
  PageNo FirstPageToPlace(const SessionRecord& session);
  // Pages of the commit being gathered from where placing starts on go
  // straight to the file, contiguous ones in one write: no reader and no record of
  // the log knows them, so a commit that never gets its record leaves them
  // as unused bytes past the committed end. Sealed pages go plain and are
  // enciphered kSealBatch at a time, side by side, on their way.
  void PlaceInFile(PageNo pageNo, const std::uint8_t* buffer, bool sealed);

  // ---- recovery from the log, a reader's view of the log: disk_recovery.cpp ----
  // A writer's recovery at open, under the commit and allocation locks held
  // since the open began: the log's records in place before any page is
  // read (in multi-user mode, the whole run only by an opener alone, who
  // shares the opener mark from now on).
  void RecoverAtOpen();
  // Replays the log's whole records into the file, flushes it and deletes
  // the log (a writer, under the allocation lock). With lastRecordOnly,
  // only the run's last record: the one whose writes in place stopped
  // half-way while other processes live (the records before it are in
  // place, and replaying them would write older copies of the free-space
  // map over allocations made since).
  void RecoverFromLog(bool lastRecordOnly = false);
  // The file header as it stands on the disk, for checking the log against.
  TZIDLogOwner LogOwnerOnDisk();
  TZIDFileHeader HeaderOnDisk();
  // Multi-user commits keep their records in the log's run (each flushed
  // before its writes in place, which are not flushed) until a checkpoint
  // flushes the file and empties the log: one flush per commit. Not in
  // transient-open mode, whose handles (and locks) come and go.
  bool KeepsRun() const;
  // Whether a commit stopped half-way in place, its record in the log: a
  // process that died in its writes in place (or this one, when they
  // failed and could not be undone). Under the allocation lock nobody
  // living is writing one.
  bool InterruptedCommitLeft();
  // A file left half-written by a commit whose record is whole: marked for
  // recovery and completed from the log now, or (when that fails) by the
  // next taker of the allocation lock.
  void CompleteFromLog() noexcept;
  // A reader's view of the log's whole records, taken now, or kept when the
  // log still holds the records it was taken from. Outside the commit lock
  // a writer may meanwhile have put them in place and emptied the log: the
  // file then holds them or newer, and the view must not hide them.
  void TakeLogView(bool atOpen = false);
  // A log whose records need a key this manager lacks (an encrypted
  // database's, beside a file that is not encrypted) reads as damaged from
  // its first record, with nothing taken.
  static void RefuseSealedWithoutKey(TZIDLogScan& scan, TZIDCommitImage& image, int& records);
  TZIDCommitImage& LogView();

  // What the overlay asks of this manager: the log's pages written ahead,
  // the cache's buffers, the reader's view of the log.
  class OverlayBacking final : public TZIDPageOverlay::Backing {
   public:
    explicit OverlayBacking(TZIDDiskPageManager& manager) : manager_(manager) {}
    std::int64_t PageOffsetOf(PageNo pageNo) const override { return manager_.PageOffset(pageNo); }
    std::uint16_t PageBytes() const override { return manager_.PageSize(); }
    bool ReadWrittenAhead(PageNo pageNo, std::uint8_t* page) override;
    const std::uint8_t* CachedBytes(PageNo pageNo) override { return manager_.CachedPage(pageNo)->Buffer(); }
    TZIDCommitImage& CurrentLogView() override { return manager_.LogView(); }

   private:
    TZIDDiskPageManager& manager_;
  };

  // ---- data: one list, in the order the object lays it out and builds it (spill_ uses file_) ----
  TZIDDatabaseFile file_;
  TZIDFileHeader header_{};
  TZIDCryptoBlock cryptoBlock_{};
  TZIDPassword password_;
  TZIDPageEncryption encryption_;
  // An encrypted database's log key (null for a plain one), made once the
  // password is checked.
  std::unique_ptr<TZIDStreamCipher> logCipher_;
  std::vector<std::uint8_t> writeBuffer_;  // an encrypted page on its way to the file
  static constexpr std::size_t kSealBatch = TZIDPageEncryption::kSealBatch;
  std::vector<std::uint8_t> sealBuffer_;  // kSealBatch pages enciphered side by side
  std::array<std::uint8_t, kLockAreaSize> lockArea_{};
  std::unique_ptr<TZIDDatabaseFreeSpaceManager> freeSpace_;
  std::int32_t allocationLockCount_ = 0;
  std::int64_t allocationLockPosition_ = 0;
  std::int32_t commitLockCount_ = 0;
  std::int64_t commitLockPosition_ = 0;
  bool allocationInFile_ = false;  // the held allocation lock is on the file
  bool commitInFile_ = false;      // the held commit lock is on the file
  std::int32_t snapshots_ = 0;
  // The session of the open CurrentPagesScope (kInvalidSessionID: none),
  // and the pages found current within it.
  SessionID currentScopeSession_ = kInvalidSessionID;
  std::vector<PageNo> currentInScope_;
  bool exclusive_ = false;
  TZIDDiskTablePagesCacheManager tablePagesCache_;
  std::int64_t headerPosition_ = 0;
  std::int64_t cryptoBlockPosition_ = kCryptoBlockOffset;
  std::int64_t lockAreaPosition_ = kLockAreaOffset;
  std::int64_t nextObjectIDPosition_ = kNextObjectIDOffset;
  std::int64_t pageAreaStart_ = kPageAreaOffset;
  std::unique_ptr<TZIDRedoLog> log_;
  // The commits whole in the log, waiting for the checkpoint (one writer).
  TZIDCheckpointQueue queue_;
  // Pages that go into the file ahead of their commit's record.
  TZIDSpillState spill_{file_, [this](std::uint8_t* const* pages, std::size_t count, std::int64_t firstOffset) {
                          SealPages(pages, count, static_cast<PageNo>((firstOffset - pageAreaStart_) / PageSize()));
                        }};
  OverlayBacking overlayBacking_{*this};
  // The places a page's newest bytes wait in, and their order.
  TZIDPageOverlay overlay_{spill_, queue_, overlayBacking_};
  // Where a commit stands (commit_state.h).
  TZIDCommitState state_;
  std::exception_ptr voidFailure_;  // kRecordToVoid: why the record could not be voided
  // One writing process: allocations made outside a commit wait for the
  // next one (the overlay's deferred writes), and commits wait in memory
  // for the checkpoint (the queue).
  bool deferWrites_ = false;
  bool holdsSoleWriterLock_ = false;
  std::int64_t batchAheadBytes_ = 0;  // pages gathered since the commit's last write ahead
  // The header this process last wrote in place under CloseState 1.
  std::optional<std::array<std::uint8_t, kFileHeaderSize>> placedCommitting_;
  // A commit of at least this many bytes of pages is big: its pages go to
  // the log ahead of its record, kWriteAheadSize at a time, and in place at
  // once after it. A smaller one keeps them in memory until the checkpoint
  // (no flush of its own without durability).
  static constexpr std::int64_t kBigCommitSize = 1 << 20;
  // Kept small: until they go, these pages are in memory twice (in the
  // session and here) at the peak of a big transaction's commit.
  static constexpr std::int64_t kWriteAheadSize = 64 << 10;
  // A commit whose new pages (see FirstPageToPlace) hold at least this many
  // bytes writes them once, in place, and flushes the file before its
  // record; smaller ones go through the log, where writing them twice costs
  // less than the file's flush (one to two milliseconds here).
  static constexpr std::int64_t kPlaceInFileSize = 512 << 10;
  static constexpr std::int64_t kSpillSize = 512 << 10;
  // Offset of CloseState in the file header.
  static constexpr int kCloseStateOffset = 42;
};

}  // namespace zid
