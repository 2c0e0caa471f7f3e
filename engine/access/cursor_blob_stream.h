// TZIDCursorBlobStream: a BLOB stream opened through a local cursor, as its
// caller holds it. The cursor keeps every stream it opened in its OpenBlobs
// list (local_cursor.h) and decides how long it lives: closing it hands a
// written value to its record buffer, freeing it drops it, and moving the
// buffer to another record, post, cancel, delete and closing the cursor do
// one or the other. The caller's object and the cursor's list share one
// TZIDOpenBlob; once the cursor let go of it the stream is gone, and every
// read, write or seek through the caller's object raises "Pointer is nil"
// (20161) instead of touching a freed stream, record or cursor.
#pragma once

#include <cstdint>
#include <memory>

#include "compress/stream.h"
#include "table/blob_field_stream.h"

namespace zid {

class TZIDLocalCursor;

// How a BLOB stream is opened: Read leaves the value as it is; Write starts
// an empty value; ReadWrite starts from the value and may change it.
enum class TZIDBlobStreamMode { Read, Write, ReadWrite };

// One entry of a cursor's OpenBlobs list.
struct TZIDOpenBlob {
  TZIDLocalCursor* Cursor = nullptr;  // null once the cursor let go of it
  uint8_t* Buffer = nullptr;          // the record buffer the value belongs to
  int FieldNo = -1;
  TZIDBlobStreamMode Mode = TZIDBlobStreamMode::Read;
  std::unique_ptr<TZIDBlobFieldStream> Stream;  // null once closed or freed
};

class TZIDCursorBlobStream : public TZIDStream {
 public:
  explicit TZIDCursorBlobStream(std::shared_ptr<TZIDOpenBlob> entry);
  // Closes the stream (Close) when the cursor still keeps it.
  ~TZIDCursorBlobStream() override;
  TZIDCursorBlobStream(const TZIDCursorBlobStream&) = delete;
  TZIDCursorBlobStream& operator=(const TZIDCursorBlobStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override { return Live().Read(buffer, count); }
  int64_t Write(const void* buffer, int64_t count) override { return Live().Write(buffer, count); }
  int64_t Seek(int64_t offset, TZIDSeekOrigin origin) override { return Live().Seek(offset, origin); }
  int64_t Size() override { return Live().Size(); }
  void SetSize(int64_t size) override { Live().SetSize(size); }

  int FieldNo() const { return entry_->FieldNo; }
  TZIDBlobStreamMode Mode() const { return entry_->Mode; }
  // The cursor still keeps the stream.
  bool IsOpen() const { return entry_->Cursor && entry_->Stream; }
  // Written to (or resized) while open.
  bool Modified() const { return IsOpen() && entry_->Stream->Modified(); }
  // A written value becomes the value of the field in its record buffer;
  // the stream leaves the cursor's list. Nothing when already closed.
  void Close();

 private:
  TZIDBlobFieldStream& Live();

  std::shared_ptr<TZIDOpenBlob> entry_;
};

}  // namespace zid
