// The local cursor's BLOB values: streams on a field and the OpenBlobs list
// that keeps them, raw copies of the stored form between cursors, and
// releasing what a record buffer cached.
#include <algorithm>
#include <mutex>

#include "access/local_cursor.h"
#include "common/exception.h"
#include "common/native_codes.h"
#include "table/field_types.h"

namespace zid {

// Two Read streams on one field of one buffer may coexist, but a pair where either side is Write
// or ReadWrite is refused. For example, Read followed by ReadWrite raises kNativeBlobAlreadyOpen.
std::unique_ptr<TZIDCursorBlobStream> TZIDLocalCursor::OpenBlob(int fieldNo, uint8_t* buffer, TZIDBlobStreamMode mode) {
  CheckFieldNo(fieldNo);
  // A writer sees no other stream on its value, and no stream reads a value
  // a writer is about to replace.
  for (const std::shared_ptr<TZIDOpenBlob>& open : openBlobs_)
    if (open->Buffer == buffer && open->FieldNo == fieldNo &&
        (mode != TZIDBlobStreamMode::Read || open->Mode != TZIDBlobStreamMode::Read))
      throw EZIDException(kNativeBlobAlreadyOpen, "BLOB field already opened. FieldNo = %d, FieldName = %s", fieldNo,
                          CursorFields()[fieldNo].Name);
  auto entry = std::make_shared<TZIDOpenBlob>();
  // The stream starts from an empty value for Write or when there is no record buffer, and
  // otherwise from the value in the buffer.
  entry->Stream = TableData().OpenBlob(*this, buffer, fieldNo, mode == TZIDBlobStreamMode::Write || !buffer);
  entry->Cursor = this;
  entry->Buffer = buffer;
  entry->FieldNo = fieldNo;
  entry->Mode = mode;
  // The entry is listed before the caller gets it, so the cursor can close or free it later.
  openBlobs_.push_back(entry);
  return std::make_unique<TZIDCursorBlobStream>(std::move(entry));
}

// A null buffer takes every entry whatever fieldNo is, and a negative fieldNo takes every field of
// the buffer. Each taken entry gets a null Cursor, so the caller's stream reports closed.
std::vector<std::shared_ptr<TZIDOpenBlob>> TZIDLocalCursor::TakeBlobs(const uint8_t* buffer, int fieldNo) {
  std::vector<std::shared_ptr<TZIDOpenBlob>> taken;
  std::erase_if(openBlobs_, [&](const std::shared_ptr<TZIDOpenBlob>& open) {
    if (buffer && (open->Buffer != buffer || (fieldNo >= 0 && open->FieldNo != fieldNo))) return false;
    open->Cursor = nullptr;
    taken.push_back(open);
    return true;
  });
  return taken;
}

void TZIDLocalCursor::CloseBlob(TZIDOpenBlob& entry) {
  // Holding a shared_ptr keeps the entry alive after it is erased; an entry already taken from the
  // list is ignored.
  std::shared_ptr<TZIDOpenBlob> keep;
  for (const std::shared_ptr<TZIDOpenBlob>& open : openBlobs_)
    if (open.get() == &entry) keep = open;
  if (!keep) return;
  std::erase(openBlobs_, keep);
  // Cursor is cleared before HandOver, so the stream counts as closed even when writing the value
  // back throws.
  keep->Cursor = nullptr;
  HandOver(*keep);
}

void TZIDLocalCursor::CloseBlobs(uint8_t* buffer, int fieldNo) {
  // A null buffer would make TakeBlobs take every entry, so it does nothing here.
  if (!buffer) return;
  for (const std::shared_ptr<TZIDOpenBlob>& open : TakeBlobs(buffer, fieldNo)) HandOver(*open);
}

void TZIDLocalCursor::HandOver(TZIDOpenBlob& entry) {
  // Moving the stream out leaves entry.Stream null; only a modified stream with a record buffer
  // writes its value back.
  std::unique_ptr<TZIDBlobFieldStream> stream = std::move(entry.Stream);
  if (stream && stream->Modified() && entry.Buffer) TableData().CloseBlob(*this, entry.Buffer, *stream);
}

void TZIDLocalCursor::FreeBufferBlobs(uint8_t* buffer) {
  // Unlike CloseBlobs, the taken streams are destroyed without writing back, so their changes are
  // dropped.
  if (!openBlobs_.empty())
    for (const std::shared_ptr<TZIDOpenBlob>& open : TakeBlobs(buffer, -1)) open->Stream.reset();
  if (table_ && buffer && hasBlobFields_) table_->DropBlobs(buffer, true);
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
  if (buffer) FreeBlobs(buffer);
}

void TZIDLocalCursor::CopyFieldValue(int fieldNo, const uint8_t* buffer, TZIDCursor& target, int targetFieldNo,
                                     uint8_t* targetBuffer) const {
  CheckFieldNo(fieldNo);
  const TZIDFieldDef& from = CursorFields()[fieldNo];
  if (!IsBlobStorageType(from.StorageType())) {
    TZIDCursor::CopyFieldValue(fieldNo, buffer, target, targetFieldNo, targetBuffer);
    return;
  }
  // The raw path needs a local cursor as target and an in-range BLOB-stored target field; the
  // error names that field, or gives an empty name when the index is out of range.
  auto* local = dynamic_cast<TZIDLocalCursor*>(&target);
  if (!local || targetFieldNo < 0 || targetFieldNo >= target.CursorFields().Count() ||
      !IsBlobStorageType(target.CursorFields()[targetFieldNo].StorageType()))
    throw EZIDException(kNativeCopyField, "Cannot copy field '%s' into field '%s'", from.Name,
                        targetFieldNo >= 0 && targetFieldNo < target.CursorFields().Count()
                            ? target.CursorFields()[targetFieldNo].Name
                            : std::string());
  auto& self = const_cast<TZIDLocalCursor&>(*this);
  const TZIDFieldDef& to = target.CursorFields()[targetFieldNo];
  TZIDBlobValue value;
  // When no raw value is read, the target gets an empty value.
  if (!self.ReadBlobRaw(fieldNo, buffer, value)) {
    local->WriteBlobRaw(targetFieldNo, targetBuffer, TZIDBlobValue{});
    return;
  }
  // Stored bytes are reused when the compression algorithm matches and, unless it is 0, the block
  // size matches too. For example, algorithm 0 with block sizes 4096 and 8192 still copies raw.
  const bool sameForm = from.BlobCompressionAlgorithm == to.BlobCompressionAlgorithm &&
                        (from.BlobCompressionAlgorithm == 0 || from.BlobBlockSize == to.BlobBlockSize);
  if (sameForm) {
    local->WriteBlobRaw(targetFieldNo, targetBuffer, std::move(value));
    return;
  }
  // Stored differently: the plain bytes go through both fields' streams.
  std::unique_ptr<TZIDCursorBlobStream> in = self.OpenBlob(fieldNo, buffer);
  std::unique_ptr<TZIDCursorBlobStream> out = local->OpenBlob(targetFieldNo, targetBuffer, TZIDBlobStreamMode::Write);
  in->SaveToStream(*out);
  // Close hands the written value to targetBuffer; the source stream closes in its destructor.
  out->Close();
}

}  // namespace zid
