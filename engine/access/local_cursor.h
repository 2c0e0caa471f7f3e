// TZIDLocalCursor: the engine cursor over a table of a database file. It
// opens the table through the table's shared data object
// (table/disk_table_data.h), walks it from its position, and inserts,
// updates and deletes records with the multi-user rules: the table lock
// kinds, attempts and pauses of each step, the record lock of an edit,
// sleeping outside the access guard while it waits, and the re-read and
// compare that finds a record changed (-4, -5) or deleted (-6, -7) by
// another user since it was read. Statuses go to LastResult; everything
// else raises.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "access/cursor.h"
#include "access/cursor_blob_stream.h"
#include "table/blob_field_stream.h"
#include "table/database_data.h"
#include "table/disk_table_data.h"

namespace zid {

class TZIDLocalCursor : public TZIDCursor {
 public:
  // Waits of the record operations: attempts and pauses.
  static constexpr int kEditLockAttempts = 900, kEditLockPauseMs = 100;
  static constexpr int kRecordLockAttempts = 15, kRecordLockPauseMs = 100;
  static constexpr int kPostLockAttempts = 2250, kPostSleepMs = 40;
  static constexpr int kDeleteLockAttempts = 900, kDeleteSleepMs = 100;

  TZIDLocalCursor(std::shared_ptr<TZIDLocalSession> session, std::string tableName, TZIDCursorOptions options);
  ~TZIDLocalCursor() override;

  void CreateTable(const TZIDFieldDefs& fields, const TZIDIndexDefs& indexes,
                   const TZIDConstraintDefs& constraints) override;
  void DeleteTable() override;
  void EmptyTable() override;
  void RenameTable(const std::string& newName) override;
  void RenameField(const std::string& oldName, const std::string& newName) override;
  const TZIDIndexDefs& RefreshIndexDefs() override;
  void AddIndex(TZIDIndexDef& def) override;
  void DeleteIndex(const std::string& name) override;
  void DeleteAllIndexes() override;
  std::string CreateTemporaryIndex(const std::vector<std::string>& fieldNames,
                                   const std::vector<std::string>& directions,
                                   const std::vector<std::string>& cases) override;
  bool HasIndexForFields(const std::vector<std::string>& fieldNames, const std::vector<std::string>& directions,
                         const std::vector<std::string>& cases) override;
  void BuildFieldLists() override;
  void OpenTable() override;
  void CloseTable() override;
  void BeginTableAccess() override;
  void EndTableAccess() override;
  bool LockTable(int kind) override;
  bool UnlockTable(int kind) override;

  void InitRecordBuffer(uint8_t* buffer, bool applyDefaults) override;
  int64_t VisibleRecordCount() override;
  int ReadRecord(uint8_t* buffer, int mode) override;
  // ReadRecord without a buffer of the caller's: `record` points at the
  // record read, in the memory record's layout, where it lies (the copy of
  // its page, or RecordBuffer); it holds until the cursor's next read. No
  // BLOB value is read (nor freed): for fields of other types.
  // With `guardHeld`, the caller holds the access guard (BeginTableAccess)
  // across records it reads and hands none out: the read takes it no
  // more, and at a record on another page than the last it gives the
  // guard back for a moment, so other threads wait at most for a page.
  int ReadRecordInPlace(int mode, const uint8_t*& record, bool guardHeld = false);
  int ReadFoundRecord(uint8_t* buffer) override;
  void GoToRecNo(int64_t number) override;
  int64_t CurrentRecNo() override;
  void GoToBeginning() override;
  void GoToEnd() override;
  int PrepareInsert(uint8_t* buffer) override;
  int PrepareUpdate(uint8_t* buffer) override;
  int CancelChange(uint8_t* buffer, bool insert) override;
  int StoreRecord(uint8_t* buffer, const uint8_t* oldRecord, bool insert) override;
  int DeleteRecord(uint8_t* buffer) override;
  // Deletes the record `id` as it is stored when the delete's locks are
  // held, for a caller that found it and has no copy of it to compare:
  // csDeleteDeleted when it is gone by then. The cursor is left before its
  // first record.
  int DeleteRecordAt(const RecordID& id);
  // For a statement that chooses the records it changes before changing
  // them: on a multi-user file, inside a transaction, the table's
  // transaction lock taken before the choice (waiting as a post does), so
  // that no other session changes the table between the choice and the
  // changes. It stays until the transaction ends. csOK, or csTableLocked.
  int HoldTableForChanges();
  bool FindKey(const uint8_t* keyBuffer, int32_t columns) override;
  bool SearchKey(const uint8_t* keyBuffer, int32_t columns, TZIDSearchKind kind, bool partial) override;
  bool LocateRecord(const std::vector<int>& fieldNos, const std::vector<TZIDVariant>& values,
                    const TZIDLocateOptions& options) override;
  bool SeekRecord(int32_t alongIndex, const TZIDScanSearchCondition* from, const TZIDScanSearchCondition* until,
                  const TZIDRecordFilter& accept) override;
  int64_t GetLastAutoincValue(int fieldNo) override;
  void BeginBatch() override;
  void EndBatch() override;
  void CancelBatch() override;
  void CheckConstraints(const uint8_t* buffer, bool insert, const uint8_t* oldRecord) override;

  // The table's data object while open.
  TZIDDiskTableData& TableData() const;

  // BLOB values of a record buffer (cursor_blobs.cpp). OpenBlob opens a
  // stream on a field of the buffer's record (Write: an empty new value) and
  // keeps it in OpenBlobs until it is closed or freed. Streams on one field
  // of one buffer may share it only for reading: a writing stream (Write,
  // ReadWrite) beside any other, or any stream beside a writing one, raises
  // "BLOB field already opened. FieldNo = %d, FieldName = %s" (20510).
  std::unique_ptr<TZIDCursorBlobStream> OpenBlob(int fieldNo, uint8_t* buffer, TZIDBlobStreamMode mode);
  // A stream that reads (a reader never writes into the buffer).
  std::unique_ptr<TZIDCursorBlobStream> OpenBlob(int fieldNo, const uint8_t* buffer) {
    return OpenBlob(fieldNo, const_cast<uint8_t*>(buffer), TZIDBlobStreamMode::Read);
  }
  // The buffer's streams (of one field, or every field with -1) close: a
  // written value becomes the field's value in the buffer (stored at post).
  void CloseBlobs(uint8_t* buffer, int fieldNo = -1);
  // The buffer's streams are dropped without handing over what was written,
  // and the values cached for the buffer go too. A null buffer: every
  // stream of the cursor (the cursor's cached values go when it closes).
  void FreeBlobs(uint8_t* buffer) {
    // Every record read frees the buffer's: mostly there is nothing.
    if (!openBlobs_.empty() || hasBlobFields_) FreeBufferBlobs(buffer);
  }
  // One stream closes (TZIDCursorBlobStream::Close).
  void CloseBlob(TZIDOpenBlob& entry);
  size_t OpenBlobCount() const { return openBlobs_.size(); }
  bool ReadBlobRaw(int fieldNo, const uint8_t* buffer, TZIDBlobValue& value);
  void WriteBlobRaw(int fieldNo, uint8_t* buffer, TZIDBlobValue value);
  // BLOB fields copy their value (raw when both fields store it alike).
  void CopyFieldValue(int fieldNo, const uint8_t* buffer, TZIDCursor& target, int targetFieldNo,
                      uint8_t* targetBuffer) const override;
  void ReleaseRecordBuffer(uint8_t* buffer) override;

 private:
  TZIDDatabaseData& Tables();
  bool MultiUser() const;
  // Takes a table lock one attempt at a time, sleeping outside the access
  // guard between attempts so other cursors of the process can go on.
  bool AcquireOutsideGuard(int kind, int attempts, int sleepMs);
  // A delete's table lock (kind) and record lock: csOK, or the status of
  // the one that could not be had (both are given back then).
  int LockForDelete(int kind, const RecordID& id);
  // A delete of the record `id`: its locks taken (multi-user), then `step`
  // under the access guard, its status the delete's.
  int DeleteLocked(const RecordID& id, const std::function<int(TZIDDiskTableData&)>& step);
  // Reads the record `id` afresh into the working record (mode current);
  // false when it no longer exists. The position is left as it was.
  bool ReadAfresh(const RecordID& id);
  // Gives back an edit's record lock and its table lock: kind 2 when the
  // session holds it on the table (taken by an edit outside a transaction,
  // or by the end of a transaction the edit outlived), else the edit's
  // kind 3 inside the transaction. Only while the edit holds them.
  void ReleaseEditLocks(const RecordID& id);
  // Runs a table-level step on the table data object, opening it for that
  // step when the cursor does not have the table open.
  void WithTable(const std::function<void(TZIDDiskTableData&)>& step);
  void FreeBufferBlobs(uint8_t* buffer);
  // An index of the table whose leading columns are the fields, in order,
  // with the letter case the search asks for; -1 when none.
  int32_t IndexFitting(const std::vector<int>& fieldNos, bool caseInsensitive) const;
  // After a successful insert or update: the working record becomes the
  // held record (tables without BLOB fields).
  void HoldStoredRecord();
  // Takes the buffer's streams (of fieldNo, or all with -1; every stream of
  // the cursor with a null buffer) out of OpenBlobs.
  std::vector<std::shared_ptr<TZIDOpenBlob>> TakeBlobs(const uint8_t* buffer, int fieldNo);
  // A stream taken out of OpenBlobs ends; what it wrote goes into its buffer.
  void HandOver(TZIDOpenBlob& entry);

  std::shared_ptr<TZIDDatabaseData> tables_;
  TZIDDiskTableData* table_ = nullptr;
  // The record a key search or a successful store left in RecordBuffer, as
  // a read of it gives it: ReadFoundRecord hands it over once instead of
  // reading it again. Any other read or change drops it.
  bool holdsFoundRecord_ = false;
  RecordID heldRecordID_;
  std::vector<uint8_t> storedScratch_;  // the stored form, for HoldStoredRecord
  // The BLOB streams opened through this cursor and not yet closed.
  std::vector<std::shared_ptr<TZIDOpenBlob>> openBlobs_;
  // Whether the cursor's fields include a BLOB field: without one no value
  // is ever cached for a buffer, and reading drops none (set with the
  // field lists; until then assumed).
  bool hasBlobFields_ = true;
  // A multi-user edit holds its record lock and table lock (from a
  // successful PrepareUpdate until they are given back).
  bool editLocksHeld_ = false;
};

}  // namespace zid
