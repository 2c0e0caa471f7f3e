// Operations every table kind shares.
#include "table/table_data.h"

#include "common/exception.h"
#include "common/native_codes.h"

namespace zid {

// Cursors get their record layout only from an open table, because only an open table has a field
// manager.
void TZIDTableData::PrepareCursor(TZIDBaseCursor& cursor) const {
  // A closed table has no field manager, so the cursor cannot be sized and the not-open engine
  // error is thrown instead.
  if (!fieldManager_) throw EZIDException(kNativeTableNotOpen, "Pointer is nil");
  // The buffer is zero-filled to the full memory record size first, so InitRecord writes into
  // storage of the right length.
  cursor.RecordBuffer.assign(static_cast<size_t>(fieldManager_->MemoryRecordSize()), 0);
  fieldManager_->InitRecord(cursor.RecordBuffer.data(), false);
}

bool TZIDTableData::CheckConstraints(SessionID session, const uint8_t* newRecord, bool raise, const RecordID&,
                                     bool insert, const uint8_t* oldRecord) {
  // Both managers must exist, because the check is given the table's current record count along
  // with the two records.
  if (!constraintManager_ || !recordManager_) throw EZIDException(kNativeTableNotOpen, "Pointer is nil");
  return constraintManager_->Check(session, newRecord, raise, insert, oldRecord, recordManager_->RecordCount);
}

}  // namespace zid
