// TZIDBlobFieldStream: the stream a cursor reads and writes one BLOB
// field's value through: a compressed BLOB stream over a temporary stream
// that holds the value's stored form, made with the field's block size,
// algorithm and mode. It notes whether it was written to (or resized), so
// that closing it can make the stored form the record's new value.
#pragma once

#include <cstdint>
#include <memory>

#include "compress/compressed_blob_stream.h"
#include "compress/temporary_stream.h"
#include "table/blob_manager.h"

namespace zid {

class TZIDFieldDef;

class TZIDBlobFieldStream : public TZIDStream {
 public:
  // Opens over stored (its bytes at 0): an empty new value when createNew.
  TZIDBlobFieldStream(int fieldNo, std::unique_ptr<TZIDTemporaryStream> stored, bool createNew,
                      const TZIDCompressedStreamDescriptor& descriptor);
  // A stream over a field's stored value (nullptr: an empty new value),
  // made with the field's block size, algorithm and mode. 20149 when the
  // field's block size is 0, 20248 for a negative stored plain size.
  static std::unique_ptr<TZIDBlobFieldStream> Open(int fieldNo, const TZIDFieldDef& def, const TZIDBlobValue* value);

  int64_t Read(void* buffer, int64_t count) override { return compressed_->Read(buffer, count); }
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TZIDSeekOrigin origin) override { return compressed_->Seek(offset, origin); }
  int64_t Size() override { return compressed_->Size(); }
  void SetSize(int64_t size) override;

  int FieldNo() const { return fieldNo_; }
  bool Modified() const { return modified_; }
  // The value as it stands, in its stored form.
  TZIDBlobValue StoredValue();
  double CompressionRatio() const { return compressed_->CompressionRatio(); }

 private:
  int fieldNo_;
  std::unique_ptr<TZIDTemporaryStream> stored_;
  std::unique_ptr<TZIDCompressedBLOBStream> compressed_;
  bool modified_ = false;
};

// Reads a stored value's plain bytes to the end through the stream a
// cursor reads it with, keeping none of them: raises what any reader of
// the value would meet (a block whose checksum fails: 10089; a value
// shorter than its size: 20162). A copy of stored values checks with it
// that what it keeps can be read.
void ZIDReadStoredBlobValue(int fieldNo, const TZIDFieldDef& def, const TZIDBlobValue& value);

}  // namespace zid
