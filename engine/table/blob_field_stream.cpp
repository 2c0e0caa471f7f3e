// The field stream's writes and its stored form.
#include "table/blob_field_stream.h"

#include "common/exception.h"

namespace zid {

TZIDBlobFieldStream::TZIDBlobFieldStream(int fieldNo, std::unique_ptr<TZIDTemporaryStream> stored, bool createNew,
                                         const TZIDCompressedStreamDescriptor& descriptor)
    : fieldNo_(fieldNo), stored_(std::move(stored)) {
  compressed_ = std::make_unique<TZIDCompressedBLOBStream>(*stored_, false, createNew, descriptor);
  SetCopyBlockSize(compressed_->CopyBlockSize());
}

int64_t TZIDBlobFieldStream::Write(const void* buffer, int64_t count) {
  const int64_t written = compressed_->Write(buffer, count);
  if (written > 0) modified_ = true;
  return written;
}

void TZIDBlobFieldStream::SetSize(int64_t size) {
  compressed_->SetSize(size);
  modified_ = true;
}

TZIDBlobValue TZIDBlobFieldStream::StoredValue() {
  TZIDBlobValue value;
  const TZIDCompressedStreamDescriptor& d = compressed_->Descriptor();
  value.BlockCount = static_cast<int32_t>(d.BlockCount);
  value.PlainSize = d.UncompressedSize;
  if (value.PlainSize == 0) return value;
  const int64_t size = stored_->Size();
  value.Data.resize(static_cast<size_t>(size));
  stored_->Seek(0, soBeginning);
  if (stored_->Read(value.Data.data(), size) != size)
    throw EZIDException(10146, "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
                        int64_t{0}, size, size, int64_t{0});
  return value;
}

}  // namespace zid
