// TZIDMemoryStream: a stream kept in one block of the engine's memory
// manager. When a write or a size change needs more than the block holds,
// the block grows to twice the size needed; size 0 frees it. A block the
// caller allocated from the memory manager can be adopted.
#pragma once

#include <cstdint>

#include "common/memory_manager.h"
#include "compress/stream.h"

namespace zid {

class TZIDMemoryStream : public TZIDStream {
 public:
  TZIDMemoryStream() = default;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TZIDSeekOrigin origin) override;
  int64_t Size() override { return size_; }
  void SetSize(int64_t size) override;

  // Takes over block as the content (size bytes of it; at most its size).
  void Adopt(TZIDMemBlock block, int64_t size);
  // The content: Size() bytes (null when empty).
  const uint8_t* Data() const { return block_.Data(); }
  int64_t Capacity() const { return static_cast<int64_t>(block_.Empty() ? 0 : block_.Size()); }

 private:
  void Reserve(int64_t needed);

  TZIDMemBlock block_;
  int64_t size_ = 0;
  int64_t position_ = 0;
};

}  // namespace zid
