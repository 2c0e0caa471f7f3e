// The cursor's state, status texts and field access by position.
#include "access/cursor.h"

#include <cstring>

#include "access/local_session.h"
#include "access/record_condition.h"
#include "common/exception.h"
#include "common/native_codes.h"
#include "table/field_types.h"
#include "table/value_compare.h"

namespace zid {

// Maps a status code to its message; csPrepareError answers the text the cursor kept, and any code
// not listed, positive ones included, gives "Unknown error".
std::string ZIDCursorStatusText(int status, const std::string& lastErrorText) {
  switch (status) {
    case csOK:
      return "success";
    case csAddError:
      return "Error adding record";
    case csUpdateError:
      return "Error updating record";
    case csDeleteError:
      return "Error deleting record";
    case csUpdateModified:
      return "Error updating record - record was modified by other process";
    case csDeleteModified:
      return "Error deleting record - record was modified by other process";
    case csUpdateDeleted:
      return "Error updating record - record was deleted by other process";
    case csDeleteDeleted:
      return "Error deleting record - record was deleted by other process";
    case csPrepareError:
      return lastErrorText;
    case csTempUpdate:
      return "Cannot update record in temporary mode";
    case csTempDelete:
      return "Cannot delete record in temporary mode";
    case csTempCancel:
      return "Cannot cancel operation in temporary mode";
    case csRecordLocked:
      return "Record is locked";
    case csTableLocked:
      return "Table is locked";
    default:
      return "Unknown error";
  }
}

// The shared session_ keeps alive the session whose raw pointer goes to the base cursor's Session;
// Exclusive and BareRecords mirror the options there.
TZIDCursor::TZIDCursor(std::shared_ptr<TZIDLocalSession> session, std::string tableName, TZIDCursorOptions options)
    : session_(std::move(session)), tableName_(std::move(tableName)), options_(options) {
  Session = session_.get();
  Exclusive = options.Exclusive;
  BareRecords = options.BareRecords;
}

void TZIDCursor::RenameField(const std::string& oldName, const std::string& newName) {
  // The old name is looked up first, so a missing field raises before the duplicate check;
  // renaming a field to its own name finds it as newName and raises "already exists".
  TZIDFieldDef* field = fields_.FieldDefs().FindField(oldName);
  if (!field) throw EZIDException(kNativeFieldNotFound, "Field '%s' not found", oldName);
  if (fields_.FieldDefs().FindField(newName))
    throw EZIDException(kNativeFieldExists, "Cannot rename field '%s'. Field '%s' already exists", oldName, newName);
  field->Name = newName;
}

namespace {

// The search condition of a range's end, over the bound's record.
TZIDScanSearchCondition ScanBound(const TZIDKeyBound& bound, bool lower) {
  // Record points into bound.Record's bytes, so the bound must outlive the condition; this is why
  // the cursor keeps each bound beside its condition.
  TZIDScanSearchCondition condition;
  condition.Record = bound.Record.data();
  condition.Columns = bound.Columns;
  condition.Partial = bound.Partial;
  // A lower end picks skGreater when exclusive, skGreaterEqual otherwise; an upper end picks
  // skLess or skLessEqual.
  condition.Kind = lower ? (bound.Exclusive ? TZIDSearchKind::skGreater : TZIDSearchKind::skGreaterEqual)
                         : (bound.Exclusive ? TZIDSearchKind::skLess : TZIDSearchKind::skLessEqual);
  return condition;
}

}  // namespace

void TZIDCursor::SetIndexName(const std::string& name) {
  indexName_ = name;
  // An empty name selects storage order (-1).
  indexNo_ = name.empty() ? -1 : indexDefs_.IndexOfName(name);
  const int32_t before = IndexObjectID;
  IndexObjectID = indexNo_ < 0 ? -1 : indexDefs_.At(indexNo_).ObjectID;
  // Cached positions belong to the old order, so they go even when the index object stays the
  // same.
  PositionCache.Clear();
  // A range's bounds are keys of the index it was set on.
  if (IndexObjectID != before) {
    CancelRange();
    // The filter's range, likewise.
    if (filterCondition_) {
      // The filter's range is rederived for the new index; RestrictionChanged is needed here
      // because CancelRange only resets when a range existed.
      DeriveFilterRange();
      RestrictionChanged();
    }
  }
}

// Only the flags and RecordID return; no record is read back into a buffer.
void TZIDCursor::RestorePosition(const TZIDCursorPosition& p) {
  AtBeginning = p.AtBeginning;
  AtEnd = p.AtEnd;
  CurrentRecordID = p.CurrentRecordID;
}

void TZIDCursor::RaiseBadFieldNo(int fieldNo) const {
  throw EZIDException(kNativeInvalidFieldNo, "Invalid field number - FieldNo = %d, FieldCount = %d", fieldNo,
                      fields_.FieldCount());
}

void TZIDCursor::SetFieldData(int fieldNo, uint8_t* buffer, const void* source) const {
  CheckFieldNo(fieldNo);
  fields_.SetFieldData(fieldNo, buffer, source);
}

TZIDVariant TZIDCursor::GetFieldValue(int fieldNo, const uint8_t* buffer) const {
  CheckFieldNo(fieldNo);
  const TZIDFieldDef& def = fields_.FieldDefs()[fieldNo];
  TZIDVariant value(def.StorageType());
  // A BLOB's value is not held in the memory record, so it reads as a NULL of its storage type, as
  // does a field whose null bit is set.
  if (IsBlobStorageType(def.StorageType()) || fields_.IsFieldNull(buffer, fieldNo)) return value;
  value.SetData(def.StorageType(), buffer + def.MemoryOffset, def.MemoryDataSize());
  return value;
}

std::optional<std::vector<uint8_t>> TZIDCursor::BlobValue(int, const uint8_t*) const {
  throw EZIDException(kNativeBlobNil, "Pointer is nil");
}

void TZIDCursor::CopyFieldValue(int fieldNo, const uint8_t* buffer, TZIDCursor& target, int targetFieldNo,
                                uint8_t* targetBuffer) const {
  CheckFieldNo(fieldNo);
  target.CheckFieldNo(targetFieldNo);
  const TZIDFieldDef& from = fields_.FieldDefs()[fieldNo];
  const TZIDFieldDef& to = target.fields_.FieldDefs()[targetFieldNo];
  // A NULL source sets the target's null bit and leaves its data bytes as they were.
  if (fields_.IsFieldNull(buffer, fieldNo)) {
    target.fields_.SetFieldNull(targetBuffer, targetFieldNo, true);
    return;
  }
  // Same type and size copy MemoryDataSize raw bytes with no conversion; otherwise the value goes
  // through a typed conversion to the target field.
  if (from.DataType() == to.DataType() && from.Size() == to.Size()) {
    std::memcpy(targetBuffer + to.MemoryOffset, buffer + from.MemoryOffset, static_cast<size_t>(to.MemoryDataSize()));
    target.fields_.SetFieldNull(targetBuffer, targetFieldNo, false);
    return;
  }
  if (!target.WriteConverted(targetFieldNo, targetBuffer, GetFieldValue(fieldNo, buffer)))
    throw EZIDException(kNativeCopyField, "Cannot copy field '%s' into field '%s'", from.Name, to.Name);
}

void TZIDCursor::SetFieldValue(int fieldNo, uint8_t* buffer, const TZIDVariant& value) const {
  CheckFieldNo(fieldNo);
  if (!WriteConverted(fieldNo, buffer, value))
    throw EZIDException(kNativeConvertValue, "Cannot convert value into field '%s'", fields_.FieldDefs()[fieldNo].Name);
}

bool TZIDCursor::WriteConverted(int fieldNo, uint8_t* buffer, const TZIDVariant& given) const {
  const TZIDFieldDef& to = fields_.FieldDefs()[fieldNo];
  // A NULL value only sets the null bit; the data bytes keep what they held.
  if (given.IsNull()) {
    fields_.SetFieldNull(buffer, fieldNo, true);
    return true;
  }
  TZIDVariant value = given;
  value.ConvertTo(to.StorageType());
  // A value whose type does not reach the field's storage type is refused, so the caller can raise
  // its own error.
  if (value.Type() != to.StorageType()) return false;
  // Writing into a zeroed scratch buffer first means a value that cannot be written leaves the
  // record's bytes untouched and the field becomes NULL; a success copies the full width, tail
  // bytes zeroed.
  std::vector<uint8_t> data(static_cast<size_t>(to.MemoryDataSize()), 0);
  if (!value.WriteTo(data.data(), to.MemoryDataSize())) {
    fields_.SetFieldNull(buffer, fieldNo, true);
    return true;
  }
  std::memcpy(buffer + to.MemoryOffset, data.data(), data.size());
  fields_.SetFieldNull(buffer, fieldNo, false);
  return true;
}

void TZIDCursor::SetRange(const TZIDKeyBound* start, const TZIDKeyBound* end) {
  if (IndexObjectID == -1)
    throw EZIDException(kNativeNoIndexForRange,
                        "No active index is set for a range. Set Table.IndexName to the index on range fields.");
  // The bound is copied into the member first and the condition built over that copy, so the
  // condition's Record pointer stays valid after the caller's bound is gone.
  auto take = [](const TZIDKeyBound* from, TZIDKeyBound& bound, TZIDScanSearchCondition& condition, bool lower) {
    bound = *from;
    condition = ScanBound(bound, lower);
  };
  // Passing both ends null clears the range, yet the restriction is still reset.
  hasStart_ = start != nullptr;
  hasEnd_ = end != nullptr;
  if (start) take(start, startBound_, start_, true);
  if (end) take(end, endBound_, end_, false);
  RestrictionChanged();
}

void TZIDCursor::CancelRange() {
  if (!HasRange()) return;
  hasStart_ = hasEnd_ = false;
  RestrictionChanged();
}

void TZIDCursor::SetFilter(TZIDRecordFilter filter, std::shared_ptr<const TZIDRecordCondition> seekBy) {
  filter_ = std::move(filter);
  // The seek condition is kept only with a non-empty filter; dropping the filter drops it too.
  filterCondition_ = filter_ ? std::move(seekBy) : nullptr;
  DeriveFilterRange();
  RestrictionChanged();
}

void TZIDCursor::CompileFilter(const std::string& condition, const TZIDFilterOptions& options) {
  // A null parse drops the filter; a text the condition's constructor rejects throws before
  // SetFilter, leaving the old filter in place.
  const std::shared_ptr<const TZIDSqlExpr> parsed = ParseRecordCondition(condition);
  if (!parsed) {
    DropFilter();
    return;
  }
  // One compiled condition serves both as the filter and as the source of its index range; the
  // lambda's copy of the shared pointer keeps it alive.
  auto compiled = std::make_shared<const TZIDRecordCondition>(*parsed, *this, options);
  SetFilter([compiled](const uint8_t* record) { return compiled->Passes(record); }, compiled);
}

bool TZIDCursor::FindByExpression(const std::string& condition, const TZIDFilterOptions& options) {
  const std::shared_ptr<const TZIDSqlExpr> parsed = ParseRecordCondition(condition);
  if (!parsed) throw EZIDException(kNativeFindByExpressionNil, "Nil pointer occured");
  const TZIDRecordCondition compiled(*parsed, *this, options);
  // The condition's leading terms bound the search: on the active index,
  // or in storage order on the index whose fields they bind the most.
  TZIDKeyBound start, end;
  bool hasStart = false, hasEnd = false;
  int32_t along = -1;
  // With an active index the bounds come only from that index; without one the loop below tries
  // every index.
  if (indexNo_ >= 0 && IndexObjectID != -1) {
    if (compiled.IndexRange(indexDefs_.Item(indexNo_), start, hasStart, end, hasEnd)) along = IndexObjectID;
  } else if (IndexObjectID == -1) {
    // The index binding the most columns in its two ends wins, ties keeping the earlier one: an
    // index binding 1 start column loses to one binding 2 start and 2 end columns (4).
    int32_t most = 0;
    for (int i = 0; i < indexDefs_.Count(); ++i) {
      // A temporary index is its session's, and kept current as it reads.
      if (indexDefs_.Item(i).Temporary) continue;
      TZIDKeyBound s, e;
      bool hasS = false, hasE = false;
      if (!compiled.IndexRange(indexDefs_.Item(i), s, hasS, e, hasE)) continue;
      const int32_t columns = (hasS ? s.Columns : 0) + (hasE ? e.Columns : 0);
      if (columns <= most) continue;
      most = columns;
      along = indexDefs_.Item(i).ObjectID;
      start = std::move(s);
      end = std::move(e);
      hasStart = hasS;
      hasEnd = hasE;
    }
  }
  // Both conditions are built even when unbound and passed as null then; they point into start and
  // end, which live through the SeekRecord call.
  const TZIDScanSearchCondition from = ScanBound(start, true), until = ScanBound(end, false);
  return SeekRecord(along, hasStart ? &from : nullptr, hasEnd ? &until : nullptr,
                    [&compiled](const uint8_t* record) { return compiled.Passes(record); });
}

bool TZIDCursor::SeekRecord(int32_t, const TZIDScanSearchCondition*, const TZIDScanSearchCondition*,
                            const TZIDRecordFilter& accept) {
  // The base ignores the index and bounds: it walks every record from the beginning, reading
  // forward (mode 1) until a status other than 0.
  const TZIDCursorPosition saved = SavePosition();
  GoToBeginning();
  try {
    while (ReadRecord(nullptr, 1) == 0)
      if (accept(RecordBuffer.data())) return true;
  } catch (...) {
    // Any exception, from the read or from accept, restores the saved position before it
    // propagates.
    RestorePosition(saved);
    throw;
  }
  RestorePosition(saved);
  return false;
}

void TZIDCursor::DeriveFilterRange() {
  // Cleared first so every early return below leaves the filter without a range.
  filterRangeIndexID_ = -1;
  hasFilterStart_ = hasFilterEnd_ = false;
  if (!filter_ || !filterCondition_ || indexNo_ < 0 || IndexObjectID == -1) return;
  if (!filterCondition_->IndexRange(indexDefs_.Item(indexNo_), filterStartBound_, hasFilterStart_, filterEndBound_,
                                    hasFilterEnd_))
    return;
  if (hasFilterStart_) filterStart_ = ScanBound(filterStartBound_, true);
  if (hasFilterEnd_) filterEnd_ = ScanBound(filterEndBound_, false);
  // Recording the index lets FilterSeeks check that the range still belongs to the active index.
  filterRangeIndexID_ = IndexObjectID;
}

void TZIDCursor::RestrictionChanged() {
  if (Bitmap) Bitmap->Reset();
  PositionCache.Clear();
}

std::vector<uint8_t> TZIDCursor::AllocRecordBuffer(int32_t calculatedSize) const {
  // Buffer size is RecordDataSize plus 7 (RecordID and bookmark flag) plus the calculated area: a
  // 100-byte record with 8 calculated bytes gives 115.
  return std::vector<uint8_t>(static_cast<size_t>(layout_.BufferSize(calculatedSize)), 0);
}

void TZIDCursor::SetCurrentRecordID(const RecordID& id) {
  CurrentRecordID = id;
  AtBeginning = false;
  AtEnd = false;
}

int TZIDCursor::SetResult(int status, std::string errorText) {
  // Answers the status itself so record operations can return SetResult(...).
  lastResult_ = status;
  lastErrorText_ = std::move(errorText);
  return status;
}

bool TZIDCursor::FieldsMatch(const uint8_t* record, const std::vector<int>& fieldNos,
                             const std::vector<TZIDVariant>& values, const TZIDLocateOptions& options) const {
  // Every listed field must match; an empty list matches any record.
  for (size_t i = 0; i < fieldNos.size(); ++i) {
    const TZIDVariant field = GetFieldValue(fieldNos[i], record);
    TZIDVariant value = values[i];
    // A NULL value is compared as NULL, unconverted.
    if (!value.IsNull()) value.ConvertTo(field.Type());
    int32_t length = -1;
    // A partial key compares as many characters as the value has.
    if (options.PartialKey && !value.IsNull() && IsTextStorageType(value.Type())) {
      const uint8_t* text = value.Data();
      length = 0;
      if (IsWideTextStorageType(value.Type())) {
        while (length * 2 + 1 < value.Size() && (text[length * 2] | text[length * 2 + 1])) ++length;
      } else {
        while (length < value.Size() && text[length]) ++length;
      }
    }
    const int r = CompareValues(field.Ref(), value.Ref(), options.CaseInsensitive, length);
    // Two NULLs count as a match, as equal values do.
    if (r != kCmpEqual && r != kCmpBothNull) return false;
  }
  return true;
}

}  // namespace zid
