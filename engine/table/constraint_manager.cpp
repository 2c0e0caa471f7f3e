// Constraint resolution and the record checks with their messages.
#include "table/constraint_manager.h"

#include "common/exception.h"
#include "common/native_codes.h"
#include "table/index_manager.h"
#include "table/variant.h"

namespace zid {

namespace {

// Raises or answers false for a violation.
template <typename... Args>
bool Violated(bool raise, int code, const char* text, const Args&... args) {
  // With raise set, the exception carries the code and the message formatted with its arguments.
  // Otherwise false comes back, so Check hands the caller a plain refusal and stops at the first
  // violation either way.
  if (raise) throw EZIDException(code, text, args...);
  return false;
}

}  // namespace

// Maps a field's ObjectID to its position in the field list, which is what the null test and the
// field definitions are indexed by. The caller supplies the error code, so each constraint kind
// reports an unknown field with its own code.
int TZIDBaseConstraintManager::FieldNoOfID(int32_t objectID, int code) const {
  const int i = fields_.FieldDefs().IndexOfObjectID(objectID);
  if (i < 0) throw EZIDException(code, "Field #%d not found", objectID);
  return i;
}

// Primary and unique constraints name their backing index in ColumnName; every other kind names a
// field there. Both paths fill ColumnID, which KeyFree and Check later use instead of the name.
void TZIDBaseConstraintManager::Resolve(TZIDConstraintDef& c) const {
  const TZIDFieldDefs& fieldDefs = fields_.FieldDefs();
  if (c.ConstraintType == kConstraintPrimary || c.ConstraintType == kConstraintUnique) {
    const bool primary = c.ConstraintType == kConstraintPrimary;
    const int i = indexes_.IndexDefs().IndexOfName(c.ColumnName);
    if (i < 0)
      throw EZIDException(primary ? kNativePrimaryIndexNotFound : kNativeUniqueIndexNotFound, "Index '%s' not found",
                          c.ColumnName);
    c.ColumnID = indexes_.IndexDefs()[i].ObjectID;
    // The cast assumes primary and unique constraints are stored as TZIDConstraintDefUnique. Each
    // key column gets its field's ObjectID, which Check uses to find the field without going by
    // name.
    for (TZIDConstraintKeyColumn& k : static_cast<TZIDConstraintDefUnique&>(c).KeyColumns) {
      const TZIDFieldDef* f = fieldDefs.FindField(k.FieldName);
      if (!f)
        throw EZIDException(primary ? kNativePrimaryKeyFieldNotFound : kNativeUniqueKeyFieldNotFound,
                            "Field '%s' not found", k.FieldName);
      k.FieldID = f->ObjectID;
    }
    return;
  }
  // Not-null and check constraints resolve straight to the field's ObjectID, kept in ColumnID.
  const TZIDFieldDef* f = fieldDefs.FindField(c.ColumnName);
  if (!f) throw EZIDException(kNativeConstraintFieldNotFound, "Field '%s' not found", c.ColumnName);
  c.ColumnID = f->ObjectID;
}

bool TZIDBaseConstraintManager::KeyFree(int32_t sessionId, const TZIDConstraintDef& c, const uint8_t* newRecord,
                                        bool insert, const uint8_t* oldRecord) const {
  // ColumnID here is the backing index's ObjectID, set by Resolve.
  TZIDBTreeRecordIndex& index = indexes_.GetIndex(c.ColumnID);
  // An insert, or an update with no old record, tests the new key alone. An update passes both
  // records to the index's update test.
  if (insert || !oldRecord) return index.KeyFreeForInsert(sessionId, newRecord);
  return index.KeyFreeForUpdate(sessionId, oldRecord, newRecord);
}

bool TZIDBaseConstraintManager::Check(int32_t sessionId, const uint8_t* newRecord, bool raise, bool insert,
                                      const uint8_t* oldRecord, int64_t recordCount) const {
  const TZIDFieldDefs& fieldDefs = fields_.FieldDefs();
  // Constraints are checked in list order, and the first violation ends the check. For example,
  // with a not-null constraint listed before a broken check constraint and both broken, only the
  // not-null one is reported.
  for (int n = 0; n < defs_.Count(); ++n) {
    const TZIDConstraintDef& c = defs_[n];
    switch (c.ConstraintType) {
      case kConstraintPrimary: {
        const auto& keys = static_cast<const TZIDConstraintDefUnique&>(c).KeyColumns;
        // A primary key is refused as null only when every key column is null. With key (A,B), A
        // null and B = 5 passes this test and goes on to the duplicate test. An empty key list
        // also counts as all null.
        bool allNull = true;
        for (const TZIDConstraintKeyColumn& k : keys)
          if (!fields_.IsFieldNull(newRecord, FieldNoOfID(k.FieldID, kNativeKeyFieldNotFound))) allNull = false;
        if (allNull) {
          // The names only for the message.
          std::string names;
          // The field names are joined with commas, e.g. "A,B", only to build the message.
          for (const TZIDConstraintKeyColumn& k : keys) {
            if (!names.empty()) names += ",";
            names += fieldDefs[FieldNoOfID(k.FieldID, kNativeKeyFieldNotFound)].Name;
          }
          return Violated(raise, kNativeKeyNullViolated, "Constraint '%s' violated. Value in field '%s' cannot be null",
                          c.Name, names);
        }
        // On an empty table (recordCount 0) the duplicate test is skipped, since no existing key
        // can clash.
        if (recordCount > 0 && !KeyFree(sessionId, c, newRecord, insert, oldRecord))
          return Violated(raise, kNativePrimaryKeyViolated, "Primary Key constraint '%s' violated. Duplicate found.",
                          c.Name);
        break;
      }
      case kConstraintUnique:
        if (recordCount > 0 && !KeyFree(sessionId, c, newRecord, insert, oldRecord))
          return Violated(raise, kNativeUniqueViolated, "Constraint unique '%s' violated. Duplicate found.", c.Name);
        break;
      case kConstraintNotNull: {
        // The not-null field is located by ColumnID, so a missing field raises with the not-null
        // check's own code.
        const int fieldNo = FieldNoOfID(c.ColumnID, kNativeCheckFieldNotFound);
        if (fields_.IsFieldNull(newRecord, fieldNo))
          return Violated(raise, kNativeNotNullViolated, "Constraint '%s' violated. Value in field '%s' cannot be null",
                          c.Name, fieldDefs[fieldNo].Name);
        break;
      }
      case kConstraintCheck: {
        const int fieldNo = FieldNoOfID(c.ColumnID, kNativeRangeFieldNotFound);
        // A null value passes a check constraint; only present values are compared with the
        // bounds.
        if (fields_.IsFieldNull(newRecord, fieldNo)) break;
        const TZIDFieldDef& f = fieldDefs[fieldNo];
        TZIDVariant value;
        // The variant is filled from the field's bytes at its memory offset inside the new record
        // buffer.
        value.SetData(f.StorageType(), newRecord + f.MemoryOffset, f.MemoryDataSize(), true);
        const auto& check = static_cast<const TZIDConstraintDefCheck&>(c);
        // The bound is compared with the value, so greater means the minimum exceeds the value,
        // e.g. minimum 10 and value 7. A null bound means no lower limit.
        if (!check.MinValue.IsNull() && check.MinValue.Compare(value, false, true) == kCmpGreater)
          return Violated(raise, kNativeMinViolated,
                          "Constraint '%s' violated. Value in field '%s' cannot be lower than '%s'", c.Name, f.Name,
                          check.MinValue.GetText());
        // Likewise less means the maximum is below the value, e.g. maximum 10 and value 12. A null
        // bound means no upper limit.
        if (!check.MaxValue.IsNull() && check.MaxValue.Compare(value, false, true) == kCmpLess)
          return Violated(raise, kNativeMaxViolated,
                          "Constraint '%s' violated. Value in field '%s' cannot be greater than '%s'", c.Name, f.Name,
                          check.MaxValue.GetText());
        break;
      }
      default:
        // Any other constraint type is refused, or raises when raise is set.
        return Violated(raise, kNativeConstraintCheckKind, "Not implemented yet");
    }
  }
  return true;
}

}  // namespace zid
