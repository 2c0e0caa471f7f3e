// The local cursor's BLOB values: streams on a field, raw copies of the
// stored form between cursors, and releasing what a record buffer cached.
#include <mutex>

#include "access/local_cursor.h"
#include "common/exception.h"
#include "table/field_types.h"

namespace zid {

std::unique_ptr<TZIDBlobFieldStream> TZIDLocalCursor::OpenBlob(int fieldNo, const uint8_t* buffer, bool empty) {
  CheckFieldNo(fieldNo);
  return TableData().OpenBlob(*this, buffer, fieldNo, empty);
}

void TZIDLocalCursor::CloseBlob(uint8_t* buffer, TZIDBlobFieldStream& stream) {
  TableData().CloseBlob(*this, buffer, stream);
}

bool TZIDLocalCursor::ReadBlobRaw(int fieldNo, const uint8_t* buffer, TZIDBlobValue& value) {
  CheckFieldNo(fieldNo);
  return TableData().ReadBlobRaw(*this, buffer, fieldNo, value);
}

void TZIDLocalCursor::WriteBlobRaw(int fieldNo, uint8_t* buffer, TZIDBlobValue value) {
  CheckFieldNo(fieldNo);
  TableData().WriteBlobRaw(*this, buffer, fieldNo, std::move(value));
}

void TZIDLocalCursor::ReleaseRecordBuffer(uint8_t* buffer) {
  if (table_ && buffer) table_->DropBlobs(buffer, true);
}

void TZIDLocalCursor::CopyFieldValue(int fieldNo, const uint8_t* buffer, TZIDCursor& target, int targetFieldNo,
                                     uint8_t* targetBuffer) const {
  CheckFieldNo(fieldNo);
  const TZIDFieldDef& from = CursorFields()[fieldNo];
  if (!IsBlobStorageType(from.StorageType())) {
    TZIDCursor::CopyFieldValue(fieldNo, buffer, target, targetFieldNo, targetBuffer);
    return;
  }
  auto* local = dynamic_cast<TZIDLocalCursor*>(&target);
  if (!local || targetFieldNo < 0 || targetFieldNo >= target.CursorFields().Count() ||
      !IsBlobStorageType(target.CursorFields()[targetFieldNo].StorageType()))
    throw EZIDException(20023, "Cannot copy field '%s' into field '%s'", from.Name,
                        targetFieldNo >= 0 && targetFieldNo < target.CursorFields().Count()
                            ? target.CursorFields()[targetFieldNo].Name
                            : std::string());
  auto& self = const_cast<TZIDLocalCursor&>(*this);
  const TZIDFieldDef& to = target.CursorFields()[targetFieldNo];
  TZIDBlobValue value;
  if (!self.ReadBlobRaw(fieldNo, buffer, value)) {
    local->WriteBlobRaw(targetFieldNo, targetBuffer, TZIDBlobValue{});
    return;
  }
  const bool sameForm = from.BlobCompressionAlgorithm == to.BlobCompressionAlgorithm &&
                        (from.BlobCompressionAlgorithm == 0 || from.BlobBlockSize == to.BlobBlockSize);
  if (sameForm) {
    local->WriteBlobRaw(targetFieldNo, targetBuffer, std::move(value));
    return;
  }
  // Stored differently: the plain bytes go through both fields' streams.
  std::unique_ptr<TZIDBlobFieldStream> in = self.OpenBlob(fieldNo, buffer, false);
  std::unique_ptr<TZIDBlobFieldStream> out = local->OpenBlob(targetFieldNo, targetBuffer, true);
  in->SaveToStream(*out);
  local->CloseBlob(targetBuffer, *out);
}

}  // namespace zid
