// The field stream's writes and its stored form.
#include "table/blob_field_stream.h"

#include <algorithm>
#include <vector>

#include "common/exception.h"
#include "common/native_codes.h"
#include "table/field_def.h"

namespace zid {

// Both members are set from the initializer list before the body runs, so the compressed stream is
// built over the temporary stream that this object owns. Because stored_ is declared before
// compressed_, it is destroyed after it.
TZIDBlobFieldStream::TZIDBlobFieldStream(int fieldNo, std::unique_ptr<TZIDTemporaryStream> stored, bool createNew,
                                         const TZIDCompressedStreamDescriptor& descriptor)
    : fieldNo_(fieldNo), stored_(std::move(stored)) {
  compressed_ = std::make_unique<TZIDCompressedBLOBStream>(*stored_, false, createNew, descriptor);
  SetCopyBlockSize(compressed_->CopyBlockSize());
}

std::unique_ptr<TZIDBlobFieldStream> TZIDBlobFieldStream::Open(int fieldNo, const TZIDFieldDef& def,
                                                               const TZIDBlobValue* value) {
  if (def.BlobBlockSize <= 0)
    throw EZIDException(kNativeBlobStreamZeroBlockSize, "Stream block size = 0 is not allowed");
  TZIDCompressedStreamDescriptor descriptor;
  descriptor.BlockSize = def.BlobBlockSize;
  descriptor.CompressionAlgorithm = def.BlobCompressionAlgorithm;
  descriptor.CompressionMode = def.BlobCompressionMode;
  auto stored = std::make_unique<TZIDTemporaryStream>();
  // An existing value's stored bytes are copied into the temporary stream. Its block count and
  // plain size are also given to the descriptor, so the compressed stream reads them as written.
  // An empty Data writes nothing.
  if (value) {
    if (value->PlainSize < 0) throw EZIDException(kNativeBadBlobSize, "Invalid blob field size");
    const int64_t size = static_cast<int64_t>(value->Data.size());
    if (size > 0 && stored->Write(value->Data.data(), size) != size)
      throw EZIDException(kNativeBlobValue, "Cannot read BLOB field value");
    descriptor.BlockCount = value->BlockCount;
    descriptor.UncompressedSize = value->PlainSize;
  }
  return std::make_unique<TZIDBlobFieldStream>(fieldNo, std::move(stored), value == nullptr, descriptor);
}

// Reads in pieces of 64 KiB and keeps no data. For example, a size of 150000 reads 65536, 65536,
// then 18928 bytes, and any short read raises.
void ZIDReadStoredBlobValue(int fieldNo, const TZIDFieldDef& def, const TZIDBlobValue& value) {
  const std::unique_ptr<TZIDBlobFieldStream> stream = TZIDBlobFieldStream::Open(fieldNo, def, &value);
  std::vector<uint8_t> piece(64 * 1024);
  for (int64_t left = stream->Size(); left > 0;) {
    const int64_t want = std::min<int64_t>(left, static_cast<int64_t>(piece.size()));
    if (stream->Read(piece.data(), want) != want) throw EZIDException(kNativeBlobValue, "Cannot read BLOB field value");
    left -= want;
  }
}

int64_t TZIDBlobFieldStream::Write(const void* buffer, int64_t count) {
  const int64_t written = compressed_->Write(buffer, count);
  // Only a write that stores at least one byte marks the stream modified; a zero-length write
  // leaves it unmarked.
  if (written > 0) modified_ = true;
  return written;
}

void TZIDBlobFieldStream::SetSize(int64_t size) {
  compressed_->SetSize(size);
  // Any resize marks the stream modified, even one to the current size.
  modified_ = true;
}

TZIDBlobValue TZIDBlobFieldStream::StoredValue() {
  TZIDBlobValue value;
  const TZIDCompressedStreamDescriptor& d = compressed_->Descriptor();
  value.BlockCount = static_cast<int32_t>(d.BlockCount);
  value.PlainSize = d.UncompressedSize;
  // A plain size of 0 gives an empty Data whatever the temporary stream holds.
  if (value.PlainSize == 0) return value;
  const int64_t size = stored_->Size();
  value.Data.resize(static_cast<size_t>(size));
  // After writes the position is anywhere, so the stored bytes are read from the start.
  stored_->Seek(0, soBeginning);
  if (stored_->Read(value.Data.data(), size) != size)
    throw EZIDException(kNativeStreamRead,
                        "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
                        int64_t{0}, size, size, int64_t{0});
  return value;
}

}  // namespace zid
