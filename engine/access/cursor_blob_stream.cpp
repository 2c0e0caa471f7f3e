// The caller's side of a cursor's BLOB stream.
#include "access/cursor_blob_stream.h"

#include "access/local_cursor.h"
#include "common/exception.h"
#include "common/native_codes.h"

namespace zid {

// Calling Live here relies on the entry being open when the stream is built, and copies the field
// stream's copy block size into this stream.
TZIDCursorBlobStream::TZIDCursorBlobStream(std::shared_ptr<TZIDOpenBlob> entry) : entry_(std::move(entry)) {
  SetCopyBlockSize(Live().CopyBlockSize());
}

// Close can throw through the cursor, so the destructor swallows it.
TZIDCursorBlobStream::~TZIDCursorBlobStream() {
  try {
    Close();
  } catch (...) {}
}

TZIDBlobFieldStream& TZIDCursorBlobStream::Live() {
  if (!IsOpen()) throw EZIDException(kNativeBlobNil, "Pointer is nil");
  return *entry_->Stream;
}

void TZIDCursorBlobStream::Close() {
  if (IsOpen()) entry_->Cursor->CloseBlob(*entry_);
}

}  // namespace zid
