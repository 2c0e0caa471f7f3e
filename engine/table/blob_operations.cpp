// The BLOB side of a disk table: the BLOB steps of its record operations,
// freeing all BLOB storage, and the BLOB streams and raw values of a
// cursor's record buffers. The values themselves are the BLOB manager's
// (table/blob_manager.h).
#include <mutex>

#include "common/exception.h"
#include "common/native_codes.h"
#include "disk/disk_page_manager.h"
#include "table/blob_field_stream.h"
#include "table/database_data.h"
#include "table/disk_table_data.h"
#include "table/field_types.h"
#include "table/scope_exit.h"

namespace zid {

std::unique_ptr<TZIDDiskBlobManager::Change> TZIDDiskTableData::BeginBlobChange(SessionID session, uint8_t* record,
                                                                                const uint8_t* stored) {
  // Null when the table has no BLOB manager or no BLOB fields, so callers must allow for a missing
  // Change; otherwise construction already stores the modified values.
  if (!blobManager_ || blobManager_->BlobFields().empty()) return nullptr;
  return std::make_unique<TZIDDiskBlobManager::Change>(*blobManager_, session, record, stored);
}

void TZIDDiskTableData::DeleteBlobValues(TZIDBaseCursor& cursor, const uint8_t* stored) {
  if (!blobManager_ || blobManager_->BlobFields().empty()) return;
  // The cursor's cached values are dropped first, modified ones included, and then the stored
  // record's values are freed.
  blobManager_->DropAllCached(cursor.RecordBuffer.data(), true);
  blobManager_->DeleteRecordValues(cursor.SessionId(), stored);
}

void TZIDDiskTableData::FreeBlobStorage(SessionID session, bool drop) {
  if (!blobManager_) return;
  std::vector<TZIDBlobReference> references;
  const std::vector<int>& fields = blobManager_->BlobFields();
  if (!fields.empty()) {
    // Each stored record's non-null BLOB references are gathered so the manager can free the large
    // values before emptying or dropping the index.
    host_->ForEachRecord(session, [&](const RecordID&, const uint8_t* record) {
      for (int fieldNo : fields)
        if (!fieldManager_->IsFieldNull(record, fieldNo))
          references.push_back(blobManager_->GetReference(record, fieldNo));
    });
  }
  if (drop) blobManager_->DropStorage(session, references);
  else blobManager_->EmptyStorage(session, references);
  // The table's recorded index root is refreshed from the manager, since emptying or dropping the
  // storage can change it.
  blobPageIndexRoot_ = blobManager_->IndexRoot();
}

TZIDDiskBlobManager& TZIDDiskTableData::BlobManager() const {
  if (!blobManager_) throw EZIDException(kNativeBlobNil, "Pointer is nil");
  return *blobManager_;
}

void TZIDDiskTableData::RequireBlobField(int fieldNo) const {
  // Called only for its throw when there is no BLOB manager.
  BlobManager();
  const TZIDFieldDefs& defs = fieldManager_->FieldDefs();
  if (fieldNo < 0 || fieldNo >= defs.Count())
    throw EZIDException(kNativeInvalidFieldNo, "Invalid field number - FieldNo = %d, FieldCount = %d", fieldNo,
                        defs.Count());
  if (!IsBlobStorageType(defs[fieldNo].StorageType()))
    throw EZIDException(kNativeBlobValue, "Cannot read BLOB field value");
}

std::unique_ptr<TZIDBlobFieldStream> TZIDDiskTableData::OpenBlob(TZIDBaseCursor& cursor, const uint8_t* buffer,
                                                                 int fieldNo, bool empty) {
  std::lock_guard guard(database_.AccessGuard());
  RequireBlobField(fieldNo);
  TZIDBlobValue value;
  bool found = false;
  // For an empty stream or no buffer, nothing is read and the stream opens without a value.
  if (!empty && buffer) {
    // Another process may be changing the table: its read lock is held
    // while the stored value is read.
    if (!BeginRead(cursor)) throw EZIDException(kNativeBlobTableLocked, "Table is locked");
    // EndRead runs on every exit, including when ReadRaw throws.
    ScopeExit end([&] { EndRead(cursor); });
    found = blobManager_->ReadRaw(cursor.SessionId(), buffer, fieldNo, value);
  }
  return TZIDBlobFieldStream::Open(fieldNo, fieldManager_->FieldDefs()[fieldNo], found ? &value : nullptr);
}

void TZIDDiskTableData::CloseBlob(TZIDBaseCursor& cursor, uint8_t* buffer, TZIDBlobFieldStream& stream) {
  std::lock_guard guard(database_.AccessGuard());
  if (!stream.Modified()) return;
  // The stored form is cached with the cursor as owner, so DropOwnedBy for that cursor removes it.
  // The record's stored reference changes only in a later insert or update.
  BlobManager().WriteRaw(buffer, stream.FieldNo(), stream.StoredValue(), &cursor);
}

bool TZIDDiskTableData::ReadBlobRaw(TZIDBaseCursor& cursor, const uint8_t* buffer, int fieldNo, TZIDBlobValue& value) {
  std::lock_guard guard(database_.AccessGuard());
  RequireBlobField(fieldNo);
  if (!BeginRead(cursor)) throw EZIDException(kNativeBlobTableLocked, "Table is locked");
  ScopeExit end([&] { EndRead(cursor); });
  return blobManager_->ReadRaw(cursor.SessionId(), buffer, fieldNo, value);
}

void TZIDDiskTableData::WriteBlobRaw(TZIDBaseCursor& cursor, uint8_t* buffer, int fieldNo, TZIDBlobValue value) {
  std::lock_guard guard(database_.AccessGuard());
  RequireBlobField(fieldNo);
  // No table read lock is taken: only the cache and the buffer change.
  blobManager_->WriteRaw(buffer, fieldNo, std::move(value), &cursor);
}

void TZIDDiskTableData::DropBlobs(uint8_t* buffer, bool force) {
  std::lock_guard guard(database_.AccessGuard());
  // Without a BLOB manager there is nothing cached, so this does nothing.
  if (blobManager_) blobManager_->DropAllCached(buffer, force);
}

}  // namespace zid
