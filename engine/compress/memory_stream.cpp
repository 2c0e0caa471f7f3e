// The memory stream's reads, writes and growth.
#include "compress/memory_stream.h"

#include <algorithm>
#include <cstring>

namespace zid {

void TZIDMemoryStream::Reserve(int64_t needed) {
  // Capacity only grows. A need within it changes nothing; otherwise the block becomes twice the
  // need, so a write ending at byte 100 gives 200.
  if (needed <= Capacity()) return;
  const auto capacity = static_cast<size_t>(needed * 2);
  if (block_.Empty()) block_ = TZIDMemBlock(capacity, false);
  else block_.Resize(capacity, false);
}

int64_t TZIDMemoryStream::Read(void* buffer, int64_t count) {
  // Reading at or past the end, for instance after a Seek beyond the size, gives 0.
  if (count <= 0 || position_ >= size_) return 0;
  const int64_t n = std::min(count, size_ - position_);
  std::memcpy(buffer, block_.Data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TZIDMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const int64_t end = position_ + count;
  Reserve(end);
  // A write past the end leaves zeros in the gap.
  if (position_ > size_) std::memset(block_.Data() + size_, 0, static_cast<size_t>(position_ - size_));
  std::memcpy(block_.Data() + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  // Size grows only when the write ends past it; overwriting inside the content keeps it.
  size_ = std::max(size_, end);
  return count;
}

int64_t TZIDMemoryStream::Seek(int64_t offset, TZIDSeekOrigin origin) {
  const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? position_ : size_;
  // Positions past the end are allowed; a negative result is refused with -1 and leaves the
  // position unchanged.
  if (base + offset < 0) return -1;
  position_ = base + offset;
  return position_;
}

void TZIDMemoryStream::SetSize(int64_t size) {
  if (size <= 0) {
    block_.Free();
    size_ = 0;
    position_ = std::min<int64_t>(position_, 0);
    return;
  }
  Reserve(size);
  // Bytes added by growing are zeroed, so they read as 0, like the gap after a far write.
  if (size > size_) std::memset(block_.Data() + size_, 0, static_cast<size_t>(size - size_));
  size_ = size;
  position_ = std::min(position_, size_);
}

void TZIDMemoryStream::Adopt(TZIDMemBlock block, int64_t size) {
  block_ = std::move(block);
  // The size is clamped to the block, so 500 on a 256-byte block gives 256, and the position
  // restarts at 0.
  size_ = block_.Empty() ? 0 : std::clamp<int64_t>(size, 0, static_cast<int64_t>(block_.Size()));
  position_ = 0;
}

}  // namespace zid
