// TZIDCursor: the handle through which one dataset works on one table of a
// connected database. It extends what the table layer knows of a cursor
// (table/base_cursor.h: session, working memory record, position, index)
// with the cursor's own state (options, field lists, last status), the
// layout of the record buffers it exchanges with the dataset, the status
// codes of record operations with their texts, and field access by
// position. Opening the table and every record operation belong to
// TZIDLocalCursor (local_cursor.h); turning a status into an error is the
// dataset's.
//
// The dataset hands its record buffer to each record operation; the cursor
// copies the memory record into its working record for the table layer and
// back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disk/record_id.h"
#include "table/base_cursor.h"
#include "table/constraint_def.h"
#include "table/field_manager.h"
#include "table/index_def.h"
#include "table/variant.h"

namespace zid {

class TZIDLocalSession;
class TZIDRecordCondition;

// Status of the last insert, update, delete or edit check.
enum TZIDCursorStatus : int {
  csOK = 0,
  csAddError = -1,
  csUpdateError = -2,
  csDeleteError = -3,
  csUpdateModified = -4,
  csDeleteModified = -5,
  csUpdateDeleted = -6,
  csDeleteDeleted = -7,
  csPrepareError = -8,
  csTempUpdate = -9,
  csTempDelete = -10,
  csTempCancel = -11,
  csRecordLocked = -12,
  csTableLocked = -13,
};

// The text of a status; for -8 the error text the cursor kept.
std::string ZIDCursorStatusText(int status, const std::string& lastErrorText = {});

// Bookmark flag of a record buffer.
enum TZIDBookmarkFlag : uint8_t { bfCurrent = 0, bfBOF = 1, bfEOF = 2, bfInserted = 3 };

// A record buffer: the memory record (RecordDataSize bytes), the RecordID
// (int32 page, uint16 slot), the bookmark flag, then the dataset's area for
// calculated fields.
struct TZIDRecordBufferLayout {
  static constexpr int32_t kExtraSize = 7;
  int32_t RecordDataSize = 0;

  int32_t BufferSize(int32_t calculatedSize) const { return RecordDataSize + kExtraSize + calculatedSize; }
  RecordID GetRecordID(const uint8_t* buffer) const { return RecordID::Load(buffer + RecordDataSize); }
  void SetRecordID(uint8_t* buffer, const RecordID& id) const { id.Store(buffer + RecordDataSize); }
  uint8_t GetBookmarkFlag(const uint8_t* buffer) const { return buffer[RecordDataSize + 6]; }
  void SetBookmarkFlag(uint8_t* buffer, uint8_t flag) const { buffer[RecordDataSize + 6] = flag; }
};

// Open options the dataset hands down.
struct TZIDCursorOptions {
  bool Exclusive = false;
  bool ReadOnly = false;
  bool InMemory = false;
  bool BareRecords = false;  // new records get no default values
};

// One end of a range on the cursor's index: the key values in a record
// buffer, how many leading index columns count (-1: all), whether the end
// itself is left out, and whether text values compare as prefixes.
struct TZIDKeyBound {
  std::vector<uint8_t> Record;
  int32_t Columns = -1;
  bool Exclusive = false;
  bool Partial = false;
};

// A filter: whether a memory record passes. A callback or a compiled
// expression over the record's fields plugs in as one.
using TZIDRecordFilter = std::function<bool(const uint8_t* record)>;

// Options of a search by field values.
struct TZIDLocateOptions {
  bool CaseInsensitive = false;
  bool PartialKey = false;  // a text value matches the texts it begins
};

// Options of a filter by condition: texts in its comparisons and LIKE
// compared without letter case; and with NoPartialCompare off, a text
// field compared by = (or <>) with a text ending in '*' matches the texts
// that begin with what comes before the '*'.
struct TZIDFilterOptions {
  bool CaseInsensitive = false;
  bool NoPartialCompare = false;
};

// Where a cursor stands, saved and restored around a temporary move.
struct TZIDCursorPosition {
  bool AtBeginning = true;
  bool AtEnd = false;
  RecordID CurrentRecordID;
};

class TZIDCursor : public TZIDBaseCursor {
 public:
  TZIDCursor(std::shared_ptr<TZIDLocalSession> session, std::string tableName, TZIDCursorOptions options);
  ~TZIDCursor() override = default;
  TZIDCursor(const TZIDCursor&) = delete;
  TZIDCursor& operator=(const TZIDCursor&) = delete;

  // Table-level operations.
  virtual void CreateTable(const TZIDFieldDefs& fields, const TZIDIndexDefs& indexes,
                           const TZIDConstraintDefs& constraints) = 0;
  virtual void DeleteTable() = 0;
  virtual void EmptyTable() = 0;
  // "Table '%s' not found"; "Table %s already exists"; "Cannot rename table
  // '%s' into itself". The cursor keeps the new name.
  virtual void RenameTable(const std::string& newName) = 0;
  // TableFields and CursorFields from the table; RecordDataSize.
  virtual void BuildFieldLists() = 0;
  virtual void OpenTable() = 0;
  virtual void CloseTable() = 0;
  virtual void BeginTableAccess() = 0;
  virtual void EndTableAccess() = 0;
  virtual bool LockTable(int kind) = 0;
  virtual bool UnlockTable(int kind) = 0;
  // "Field '%s' not found"; "Cannot rename field '%s'. Field '%s' already
  // exists". The base renames in its own field list.
  virtual void RenameField(const std::string& oldName, const std::string& newName);
  virtual const TZIDIndexDefs& RefreshIndexDefs() { return indexDefs_; }
  // The index definitions as the cursor read them when it opened.
  const TZIDIndexDefs& IndexDefs() const { return indexDefs_; }
  // "Cannot create index '%s'. Index already exists"; the definitions are
  // refreshed afterwards.
  virtual void AddIndex(TZIDIndexDef& def) = 0;
  // "Cannot delete index '%s'. Index not found".
  virtual void DeleteIndex(const std::string& name) = 0;
  virtual void DeleteAllIndexes() = 0;
  // Index columns as parallel lists: field names, "ASC"/"DESC",
  // "CASE"/"NO_CASE". A temporary index over them; its name.
  virtual std::string CreateTemporaryIndex(const std::vector<std::string>& fieldNames,
                                           const std::vector<std::string>& directions,
                                           const std::vector<std::string>& cases) = 0;
  // Whether an index of the table serves that order.
  virtual bool HasIndexForFields(const std::vector<std::string>& fieldNames, const std::vector<std::string>& directions,
                                 const std::vector<std::string>& cases) = 0;
  // Copies a field of this cursor's buffer into a field of another cursor's
  // buffer: bytes when type and size agree, else through a typed value.
  virtual void CopyFieldValue(int fieldNo, const uint8_t* buffer, TZIDCursor& target, int targetFieldNo,
                              uint8_t* targetBuffer) const;

  // Record buffers: every null bit set, the rest zero, then the defaults
  // when asked (not with BareRecords).
  virtual void InitRecordBuffer(uint8_t* buffer, bool applyDefaults) = 0;
  virtual void ReleaseRecordBuffer(uint8_t* buffer) { (void)buffer; }
  // The whole value of a BLOB field of a record buffer, for a cursor that
  // keeps its values itself (a query's result); nullopt when NULL. A local
  // cursor reads through its BLOB streams instead (local_cursor.h); this
  // default refuses ("Pointer is nil").
  virtual std::optional<std::vector<uint8_t>> BlobValue(int fieldNo, const uint8_t* buffer) const;
  virtual int64_t VisibleRecordCount() = 0;
  // Reads into buffer in mode 0 current, 1 next, 2 prior; 0 read, 1 before
  // the first record, 2 after the last, 3 none.
  virtual int ReadRecord(uint8_t* buffer, int mode) = 0;
  // Reads the record FindKey or a successful StoreRecord has just
  // positioned on, as ReadRecord in mode 0 would; a cursor that still holds
  // it may hand it over without reading it again.
  virtual int ReadFoundRecord(uint8_t* buffer) { return ReadRecord(buffer, 0); }
  virtual void GoToRecNo(int64_t number) = 0;
  virtual int64_t CurrentRecNo() = 0;
  virtual void GoToBeginning() = 0;
  virtual void GoToEnd() = 0;
  // Record operations on the caller's buffer: each leaves its status in
  // LastResult and answers it. oldRecord: the record as read when the edit
  // began.
  virtual int PrepareInsert(uint8_t* buffer) = 0;
  virtual int PrepareUpdate(uint8_t* buffer) = 0;
  virtual int CancelChange(uint8_t* buffer, bool insert) = 0;
  virtual int StoreRecord(uint8_t* buffer, const uint8_t* oldRecord, bool insert) = 0;
  virtual int DeleteRecord(uint8_t* buffer) = 0;

  // The session's last value of an autoinc field.
  virtual int64_t GetLastAutoincValue(int fieldNo) = 0;
  // A batch: outside a transaction, insert, update and delete do not commit
  // until it ends; cancelling drops the session's changes.
  virtual void BeginBatch() = 0;
  virtual void EndBatch() = 0;
  virtual void CancelBatch() = 0;
  // Checks the buffer's record against the table's constraints; raises the
  // first violation.
  virtual void CheckConstraints(const uint8_t* buffer, bool insert, const uint8_t* oldRecord) = 0;

  // Positions on the first record of the active index whose key equals the
  // key values in keyBuffer (a record buffer; `columns` leading index
  // columns, -1 all); false when there is none, the position then
  // unchanged. 20258 without an active index.
  virtual bool FindKey(const uint8_t* keyBuffer, int32_t columns) = 0;

  // A search on the active index for the key in keyBuffer (`columns`
  // leading columns, -1 all) with a search kind (equal: FindKey; greater or
  // equal: the nearest at or after) and partial texts; the first record
  // found that the range and filter let through becomes current. False when
  // there is none, the position then unchanged.
  virtual bool SearchKey(const uint8_t* keyBuffer, int32_t columns, TZIDSearchKind kind, bool partial) = 0;
  // The first record, in the cursor's order, whose fields (positions in
  // CursorFields) hold the values, through the range and filter; an index
  // whose leading columns are those fields serves when there is one and no
  // range is set. It becomes current; false leaves the position as it was.
  virtual bool LocateRecord(const std::vector<int>& fieldNos, const std::vector<TZIDVariant>& values,
                            const TZIDLocateOptions& options) = 0;

  // The range on the active index (20259 without one); either end may be
  // null (open). Setting another index drops it.
  void SetRange(const TZIDKeyBound* start, const TZIDKeyBound* end);
  void CancelRange();
  bool HasRange() const { return hasStart_ || hasEnd_; }
  // The filter (an empty one: none). When the filter accepts no record
  // that `seekBy` rejects, a range that condition sets on the active index
  // (TZIDRecordCondition::IndexRange) serves the filter: the records are
  // sought along that index instead of walked, the filter still deciding
  // each one. Only without a range of the user's (SetRange).
  void SetFilter(TZIDRecordFilter filter, std::shared_ptr<const TZIDRecordCondition> seekBy = nullptr);
  // Whether the filter is served so on the active index now.
  bool FilterSeeks() const { return filterRangeIndexID_ != -1 && filterRangeIndexID_ == IndexObjectID && !HasRange(); }
  // The filter as an SQL condition over CursorFields (record_condition.h),
  // parsed and bound now: a text that does not parse, or names no field,
  // raises and leaves the filter as it was; a blank text drops it. Either
  // way what was counted for the old view goes.
  void CompileFilter(const std::string& condition, const TZIDFilterOptions& options = {});
  void DropFilter() { SetFilter({}); }
  // The first record, in the cursor's order and through its range and
  // filter, for which the condition is true: it becomes current and is
  // read into RecordBuffer. False leaves the position as it was; a blank
  // condition raises 10272. The condition's leading terms on the active
  // index (TZIDRecordCondition::IndexRange) bound a seek instead of a walk;
  // in storage order, those on the index they bind most closely.
  bool FindByExpression(const std::string& condition, const TZIDFilterOptions& options = {});
  bool HasFilter() const override { return static_cast<bool>(filter_); }
  bool HasRestriction() const override { return HasRange() || HasFilter(); }
  bool RecordPasses(const uint8_t* record) override { return !filter_ || filter_(record); }
  const TZIDScanSearchCondition* RangeStart() const override {
    if (hasStart_) return &start_;
    return FilterSeeks() && hasFilterStart_ ? &filterStart_ : nullptr;
  }
  const TZIDScanSearchCondition* RangeEnd() const override {
    if (hasEnd_) return &end_;
    return FilterSeeks() && hasFilterEnd_ ? &filterEnd_ : nullptr;
  }
  // The first record, in the cursor's order and through its range and
  // filter, that `accept` takes: it becomes current and is read into
  // RecordBuffer; false leaves the position as it was. `from` and `until`
  // (either null: open) bound the records that `accept` can take at all on
  // the index `alongIndex` (an ObjectID; the active index, or any index
  // while the cursor reads in storage order): a cursor that seeks along an
  // index walks only between them; this one walks every record.
  virtual bool SeekRecord(int32_t alongIndex, const TZIDScanSearchCondition* from, const TZIDScanSearchCondition* until,
                          const TZIDRecordFilter& accept);
  // Writes a typed value into a field of a buffer, converted to the
  // field's type (NULL when the value is NULL or does not convert to a
  // value). 20023 when the types do not meet.
  void SetFieldValue(int fieldNo, uint8_t* buffer, const TZIDVariant& value) const;

  // IndexNo becomes the position of that index, or -1 (storage order).
  void SetIndexName(const std::string& name);
  const std::string& IndexName() const { return indexName_; }
  int32_t IndexNo() const { return indexNo_; }

  // Fields of RecordBuffer as the dataset sees them (field_manager.h's
  // conversions), by position in CursorFields. A position out of range:
  // "Invalid field number - FieldNo = %d, FieldCount = %d".
  bool GetFieldData(int fieldNo, const uint8_t* buffer, void* destination) const {
    CheckFieldNo(fieldNo);
    return fields_.GetFieldData(fieldNo, buffer, destination);
  }
  void SetFieldData(int fieldNo, uint8_t* buffer, const void* source) const;
  // A field of the buffer as a typed value of its storage type (NULL when
  // it has none; BLOB fields read as NULL here).
  TZIDVariant GetFieldValue(int fieldNo, const uint8_t* buffer) const;

  // A zeroed buffer of the full size (record, RecordID, flag, extra).
  std::vector<uint8_t> AllocRecordBuffer(int32_t calculatedSize = 0) const;

  // Position saved and restored around a temporary move.
  TZIDCursorPosition SavePosition() const { return {AtBeginning, AtEnd, CurrentRecordID}; }
  void RestorePosition(const TZIDCursorPosition& p);

  const std::string& TableName() const { return tableName_; }
  const TZIDCursorOptions& Options() const { return options_; }
  bool ReadOnly() const { return options_.ReadOnly; }
  bool IsOpen() const { return isOpen_; }
  const TZIDFieldDefs& CursorFields() const { return fields_.FieldDefs(); }
  const TZIDBaseFieldManager& FieldManager() const { return fields_; }
  const TZIDConstraintDefs& ConstraintDefs() const { return constraintDefs_; }
  int32_t RecordDataSize() const { return layout_.RecordDataSize; }
  const TZIDRecordBufferLayout& Layout() const { return layout_; }
  TZIDLocalSession& LocalSession() const { return *session_; }

  // Positions on a RecordID (both end flags cleared).
  void SetCurrentRecordID(const RecordID& id);

  int LastResult() const { return lastResult_; }
  const std::string& LastErrorText() const { return lastErrorText_; }

 protected:
  // Whether the record's fields (positions in CursorFields) hold the values,
  // as Locate compares them: each value converted to its field's type, texts
  // without letter case with CaseInsensitive, a text matching the texts it
  // begins with PartialKey.
  bool FieldsMatch(const uint8_t* record, const std::vector<int>& fieldNos, const std::vector<TZIDVariant>& values,
                   const TZIDLocateOptions& options) const;
  void CheckFieldNo(int fieldNo) const {
    if (fieldNo < 0 || fieldNo >= fields_.FieldCount()) RaiseBadFieldNo(fieldNo);
  }
  [[noreturn]] void RaiseBadFieldNo(int fieldNo) const;
  int SetResult(int status, std::string errorText = {});

  std::shared_ptr<TZIDLocalSession> session_;
  std::string tableName_;
  TZIDCursorOptions options_;
  std::string indexName_;
  bool isOpen_ = false;
  TZIDBaseFieldManager fields_;  // CursorFields, in table order
  TZIDIndexDefs indexDefs_;
  TZIDConstraintDefs constraintDefs_;
  TZIDRecordBufferLayout layout_;
  int32_t indexNo_ = -1;
  int lastResult_ = csOK;
  std::string lastErrorText_;

 private:
  // The cursor's view changed (range or filter): what was counted or
  // cached for the old one goes.
  void RestrictionChanged();
  // SetFieldValue's work; false when the value's type does not convert to
  // the field's.
  bool WriteConverted(int fieldNo, uint8_t* buffer, const TZIDVariant& value) const;

  // The filter's range on the active index, from its condition: set for
  // the index of filterRangeIndexID_ (-1: none).
  void DeriveFilterRange();

  TZIDKeyBound startBound_, endBound_;
  TZIDScanSearchCondition start_, end_;
  bool hasStart_ = false, hasEnd_ = false;
  TZIDRecordFilter filter_;
  std::shared_ptr<const TZIDRecordCondition> filterCondition_;
  TZIDKeyBound filterStartBound_, filterEndBound_;
  TZIDScanSearchCondition filterStart_, filterEnd_;
  bool hasFilterStart_ = false, hasFilterEnd_ = false;
  int32_t filterRangeIndexID_ = -1;
};

}  // namespace zid
