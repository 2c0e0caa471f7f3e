// TZIDBLOBStream: a stream on one BLOB, memo or wide-memo field of a
// dataset's active record. Reading, writing and seeking pass through to the
// field's stream (the cursor's compressed BLOB stream); closing it - or
// freeing it - hands a written value to the record, which stores it when
// the dataset posts. A stream opened for writing starts empty. The stream
// is the cursor's (access/cursor_blob_stream.h): once the dataset leaves
// the record, posts, cancels or closes, using it raises "Pointer is nil".
#pragma once

#include <cstdint>
#include <memory>

#include "access/cursor_blob_stream.h"
#include "compress/stream.h"

namespace zid {

class TZIDDataSet;

class TZIDBLOBStream : public TZIDStream {
 public:
  TZIDBLOBStream(TZIDDataSet& dataset, std::unique_ptr<TZIDCursorBlobStream> field);
  ~TZIDBLOBStream() override;

  int64_t Read(void* buffer, int64_t count) override { return field_->Read(buffer, count); }
  int64_t Write(const void* buffer, int64_t count) override { return field_->Write(buffer, count); }
  int64_t Seek(int64_t offset, TZIDSeekOrigin origin) override { return field_->Seek(offset, origin); }
  int64_t Size() override { return field_->Size(); }
  void SetSize(int64_t size) override { field_->SetSize(size); }

  bool Modified() const { return field_->Modified(); }
  bool IsOpen() const { return field_->IsOpen(); }
  // Gives a written value to the record; the stream is closed afterwards.
  void Close();

 private:
  TZIDDataSet* dataset_;
  std::unique_ptr<TZIDCursorBlobStream> field_;
};

}  // namespace zid
