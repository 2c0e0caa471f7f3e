// The temporary stream's move from memory to a file.
#include "compress/temporary_stream.h"

namespace zid {

TZIDTemporaryStream::TZIDTemporaryStream(std::string folder, bool memoryOnly)
    : folder_(std::move(folder)), memoryOnly_(memoryOnly) {
  SetCopyBlockSize(kDefaultCopyBlockSize);
}

TZIDStream& TZIDTemporaryStream::Current() {
  // Once the file exists, every call goes to it and the memory stream stays empty.
  if (file_) return *file_;
  return memory_;
}

void TZIDTemporaryStream::MoveToFileFor(int64_t newSize) {
  // The move happens at most once, never in memory-only mode, and only when the new size would
  // pass kMemoryLimit.
  if (file_ || memoryOnly_ || newSize <= kMemoryLimit) return;
  std::unique_ptr<TZIDFileStream> file = TZIDFileStream::CreateTemporary(folder_, "ZID");
  const int64_t position = memory_.Position();
  memory_.SaveToStream(*file);
  // SaveToStream puts both positions back, so this seek makes the file stand where the memory
  // stream stood.
  file->Seek(position, soBeginning);
  file_ = std::move(file);
  memory_.SetSize(0);
}

int64_t TZIDTemporaryStream::Read(void* buffer, int64_t count) { return Current().Read(buffer, count); }

int64_t TZIDTemporaryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // The check uses the size plus count, even when the write only overwrites existing bytes.
  MoveToFileFor(Current().Size() + count);
  return Current().Write(buffer, count);
}

int64_t TZIDTemporaryStream::Seek(int64_t offset, TZIDSeekOrigin origin) { return Current().Seek(offset, origin); }

int64_t TZIDTemporaryStream::Size() { return Current().Size(); }

void TZIDTemporaryStream::SetSize(int64_t size) {
  // Moving first means that growing past the limit sets the size on the file, not in memory.
  MoveToFileFor(size);
  Current().SetSize(size);
}

}  // namespace zid
