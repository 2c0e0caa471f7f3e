// TZIDDiskTableData: a table kept in the pages of its database - a
// database file, or the process's memory database, whose tables are the
// same page structures in memory pages. Besides the managers of
// TZIDTableData it keeps, while the table is open, the table's identifier
// (stamped into its record pages), its internal files (metadata and
// counters; in a database file also the locks file), and the table locks
// that let several processes share a file's table. Table-level operations are in disk_table_data.cpp,
// record-level ones in record_operations.cpp, the BLOB side in
// blob_operations.cpp (the values are the BLOB manager's).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "disk/internal_file.h"
#include "disk/table_locks_file.h"
#include "disk/temporary_page_manager.h"
#include "table/blob_manager.h"
#include "table/table_data.h"
#include "table/table_record_host.h"

namespace zid {

class TZIDBlobFieldStream;

// How a delete of a record by its id ended.
enum class TZIDDeleteOutcome { Deleted, Gone, Failed };

class TZIDDiskTableData : public TZIDTableData {
 public:
  // Table lock kinds.
  static constexpr int kLockOpen = 0;
  static constexpr int kLockRead = 1;
  static constexpr int kLockExclusive = 6;

  TZIDDiskTableData(TZIDDatabaseData& database, std::string name);
  ~TZIDDiskTableData() override;

  int32_t TableID() const { return tableID_; }
  bool Exclusive() const { return exclusive_; }
  int32_t LastChangeCount() const { return lastChangeCount_; }

  void CreateTable(const TZIDFieldDefs& fields, const TZIDIndexDefs& indexes,
                   const TZIDConstraintDefs& constraints) override;
  void DeleteTable(TZIDBaseCursor& cursor) override;
  void EmptyTable(TZIDBaseCursor& cursor) override;
  void RenameTable(const std::string& newName, TZIDBaseCursor& cursor) override;
  void OpenTable(TZIDBaseCursor& cursor) override;
  void CloseTable(TZIDBaseCursor& cursor) override;
  void RenameField(const std::string& oldName, const std::string& newName) override;
  int32_t AddIndex(TZIDIndexDef& def, TZIDBaseCursor& cursor) override;
  void DropIndex(int32_t objectID, TZIDBaseCursor& cursor) override;

  int32_t GetRecord(TZIDBaseCursor& cursor, int32_t mode) override;
  // GetRecord for a caller that holds the database's access guard already
  // (a cursor's read: the guard is taken once a record, not twice).
  int32_t GetRecordGuarded(TZIDBaseCursor& cursor, int32_t mode);
  // The next record in storage order of a cursor that reads every record
  // (no index, no restriction) and stands on a record of the page its copy
  // holds, where that page has one more: its bytes in the memory record's
  // layout, in the copy, the cursor moved onto it (RecordBuffer is left as
  // it was). Null otherwise: the caller reads through GetRecordGuarded.
  // The caller holds the access guard.
  const uint8_t* NextOnScanPage(TZIDBaseCursor& cursor);
  bool InsertRecord(TZIDBaseCursor& cursor) override;
  bool DeleteRecord(TZIDBaseCursor& cursor) override;
  // Deletes the record `id` as it is stored now (its index keys read from
  // the page, not from the cursor), for a caller that found it already and
  // needs no position after it: the cursor is left before its first record.
  // Gone when no record `id` is there; Failed when its page would not give
  // it up (nothing changed then).
  TZIDDeleteOutcome DeleteRecordAt(TZIDBaseCursor& cursor, const RecordID& id);
  bool UpdateRecord(TZIDBaseCursor& cursor) override;
  void SetRecordNo(TZIDBaseCursor& cursor, int64_t number) override;
  int64_t GetRecordNo(TZIDBaseCursor& cursor) override;
  int64_t RecordCount(TZIDBaseCursor& cursor) override;
  // Positions the cursor on the first record of its index that meets the
  // condition (key values in a memory record) and passes the cursor's range
  // and filter; false when none does, the position then unchanged. 20258
  // without an active index.
  bool FindKey(TZIDBaseCursor& cursor, const TZIDScanSearchCondition& condition);
  // The same search bounded on both sides: the first record of the
  // cursor's index from `from` (null: the start of the cursor's view) up to
  // `until` (null: open) that passes the cursor's range and filter and
  // `accept` (empty: every record). An exact `from` stops where its key
  // changes.
  bool SeekFirst(TZIDBaseCursor& cursor, const TZIDScanSearchCondition* from, const TZIDScanSearchCondition* until,
                 const std::function<bool(const uint8_t*)>& accept);
  // The same for a cursor in storage order, bounded on another index
  // (indexID): of the records between the bounds that pass the cursor's
  // filter and `accept`, the one stored first.
  bool SeekFirstStored(TZIDBaseCursor& cursor, int32_t indexID, const TZIDScanSearchCondition* from,
                       const TZIDScanSearchCondition* until, const std::function<bool(const uint8_t*)>& accept);
  // Storage order: the record at a 1-based number and the number of one.
  RecordID RecordAtNumber(TZIDBaseCursor& cursor, int64_t number);
  int64_t NumberOfRecord(TZIDBaseCursor& cursor, const RecordID& id);

  // Table locks of a session; both succeed at once in a database that is
  // not multi-user.
  bool AcquireTableLock(SessionID session, int kind, bool tolerant, int pauseMs, int attempts);
  // The same waiting up to limitMs (pauseMs where nothing marks what is in
  // the way), leaving the caller's guard (held once) around every wait.
  bool AcquireTableLockWithin(SessionID session, int kind, std::uint32_t limitMs, int pauseMs,
                              std::recursive_mutex* callerGuard);
  bool ReleaseTableLock(SessionID session, int kind, bool ignoreMissing);
  // Before lock `kind` is given back with the caller's step undone (it will
  // ask again): the place of the wait that had it is kept for that request.
  void KeepLockPlace(SessionID session, int kind);
  // Does the session hold lock `kind` on this table? False in a database
  // that is not multi-user.
  bool HoldsTableLock(SessionID session, int kind) const;

  // The record lock of a session on this table (one at a time); both
  // succeed at once in a database that is not multi-user.
  bool LockRecord(SessionID session, const RecordID& record, int pauseMs, int attempts);
  bool UnlockRecord(SessionID session, const RecordID& record);
  // Waits up to timeoutMs for a record lock of another session on this
  // table to be given back (for a caller that asks again itself).
  void AwaitRecordRelease(std::uint32_t timeoutMs);

  // The counters file: autoinc counters, TableChangeCount, record count.
  void ReadCounters(SessionID session);
  void WriteCounters(SessionID session);
  // After a record change: writes the counters, or, inside a transaction
  // on a database that is not multi-user, leaves them for the commit (they
  // are rewritten for every record otherwise, to the same final bytes).
  void CountersChanged(TZIDBaseCursor& cursor);
  // Writes the counters a session's transaction left for its commit; the
  // commit calls it before the session's pages are written.
  void WritePendingCounters(SessionID session);
  // The metadata file: fields, indexes, constraints, page index roots.
  void WriteMetaData(SessionID session);

  // Commits (or rolls back) the session's changes unless it is inside a
  // transaction.
  void CommitSession(TZIDBaseCursor& cursor);
  void RollbackSession(TZIDBaseCursor& cursor);
  // After the session's pages were rolled back: the counters again.
  void AfterRollback(SessionID session);
  // After a session's commit changed what every session reads: the index
  // positions this process's cursors kept from before it are not used
  // again (a cursor's position holds for one change count and one count
  // of commits).
  void AfterCommit();

  // Calls visit with every page the open table keeps in the file: its three
  // internal files, its record page index and the record pages it lists,
  // every record index, and its BLOB page index and the small-BLOB pages it
  // lists (table_pages.cpp). Raises at the first structure that cannot be
  // walked.
  void ForEachPage(SessionID session, const std::function<void(PageNo)>& visit);

  // Rebuilds a cursor's bitmap of visible records when it is stale.
  void RefreshBitmap(TZIDBaseCursor& cursor);

  // ---- BLOB values (blob_operations.cpp) ----
  // While open; "Pointer is nil" (20161) otherwise.
  TZIDDiskBlobManager& BlobManager() const;
  // A stream on a BLOB field of the record in buffer (an empty new value
  // with `empty`, without a buffer or for a NULL field). 20149 when the
  // field's block size is 0, 20248 for a negative stored plain size.
  std::unique_ptr<TZIDBlobFieldStream> OpenBlob(TZIDBaseCursor& cursor, const uint8_t* buffer, int fieldNo, bool empty);
  // A written stream's value becomes the field's new value in buffer.
  void CloseBlob(TZIDBaseCursor& cursor, uint8_t* buffer, TZIDBlobFieldStream& stream);
  // A field's value in its stored form (false: NULL) and a new one, for
  // copies between cursors.
  bool ReadBlobRaw(TZIDBaseCursor& cursor, const uint8_t* buffer, int fieldNo, TZIDBlobValue& value);
  void WriteBlobRaw(TZIDBaseCursor& cursor, uint8_t* buffer, int fieldNo, TZIDBlobValue value);
  // Drops the values cached for a record buffer (changed ones when forced).
  void DropBlobs(uint8_t* buffer, bool force);

 private:
  // A table lock just had: the page cache's registry learns of a read or
  // write lock.
  void NoteTableLock(SessionID session, int kind);
  class ChangeScope;
  // Creates the managers of an open table.
  void CreateManagers();
  void FreeManagers();
  void TakeFieldDefs(const TZIDFieldDefs& fields);
  void TakeIndexDefs(const TZIDIndexDefs& indexes);
  void TakeConstraintDefs(const TZIDConstraintDefs& constraints);
  void ReadMetaData(SessionID session);
  // The first cursor's part of an open: files, managers, metadata, counters.
  void OpenFirst(TZIDBaseCursor& cursor);
  void RepairPageIndex(SessionID session);
  // Whether two records share the key of the index (read in key order).
  bool HasDuplicateKeys(SessionID session, int32_t objectID);
  // Frees the pages of the session's temporary indexes and forgets them.
  void RequireOpen(int code) const;

  // BLOB steps of the record operations and of empty and delete
  // (blob_operations.cpp); null when the table has no BLOB field.
  std::unique_ptr<TZIDDiskBlobManager::Change> BeginBlobChange(SessionID session, uint8_t* record,
                                                               const uint8_t* stored);
  void DeleteBlobValues(TZIDBaseCursor& cursor, const uint8_t* stored);
  void FreeBlobStorage(SessionID session, bool drop);
  void RequireBlobField(int fieldNo) const;

  // Record operation helpers (record_operations.cpp).
  int32_t ReadInStorageOrder(TZIDBaseCursor& cursor, int32_t mode);
  int32_t ReadThroughBitmap(TZIDBaseCursor& cursor, int32_t mode);
  int32_t ReadThroughIndex(TZIDBaseCursor& cursor, int32_t mode);
  // Where a record lies against the cursor's range: -1 before it, 0 in it,
  // 1 past it (0 without a range).
  int RangeSide(TZIDBaseCursor& cursor, const uint8_t* record);
  // In the range and through the filter.
  bool Passes(TZIDBaseCursor& cursor, const uint8_t* record);
  // Calls visit with each record of the cursor's view in the order of its
  // index, from the range's start, until visit answers false or the range
  // ends.
  void WalkView(TZIDBaseCursor& cursor, const std::function<bool(const RecordID&)>& visit);
  // The 1-based number, in the whole index, of the range's first entry
  // (or, with last, of its last one; 0 when none is at or before the end).
  int64_t FirstInViewNo(TZIDBaseCursor& cursor);
  int64_t BoundNo(TZIDBaseCursor& cursor, bool last);
  void MarkInBitmap(TZIDBaseCursor& cursor);
  bool ReadCurrent(TZIDBaseCursor& cursor, const RecordID& id, uint8_t* buffer);
  // Takes the record `id` as stored now out of every index and its page
  // (both deletes' common part, under the access guard).
  TZIDDeleteOutcome RemoveStored(TZIDBaseCursor& cursor, const RecordID& id);
  // Multi-user read wrapping: the read lock and the counters again; false
  // when the lock was refused.
  bool BeginRead(TZIDBaseCursor& cursor);
  void EndRead(TZIDBaseCursor& cursor);
  void BeforeChange(TZIDBaseCursor& cursor);

  int32_t tableID_ = -1;
  std::unique_ptr<TZIDTableLocksFile> locksFile_;
  std::unique_ptr<TZIDInternalDBTransactedAccessFile> metaDataFile_;
  std::unique_ptr<TZIDInternalDBTransactedAccessFile> countersFile_;
  std::vector<uint8_t> countersBytes_;  // WriteCounters' buffer, kept between records
  std::unique_ptr<TZIDTableRecordHost> host_;
  std::unique_ptr<TZIDPageManager> tempPages_;
  TZIDTemporaryStorageOptions tempOptions_;
  std::unique_ptr<TZIDDiskBlobManager> blobManager_;
  int32_t blobPageIndexRoot_ = -1;
  bool exclusive_ = false;
  bool busy_ = false;
  int32_t lastChangeCount_ = -1;
  // Counts AfterCommit and AfterRollback: a cursor's position cache holds
  // only while the count is the one it was taken at.
  std::atomic<uint32_t> commits_{0};
  // The session whose transaction changed records since the counters were
  // last written, or -1. The counters in memory are that session's until
  // another session's change, a counters read or the close: each of those
  // writes them first (SettlePendingCounters).
  SessionID pendingCounters_ = -1;
  void SettlePendingCounters();
};

}  // namespace zid
