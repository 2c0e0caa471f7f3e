// Memory-backed metadata stream.
#include "table/meta_stream.h"

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"
#include "common/exception.h"

namespace zid {

namespace {

// The message casts each figure to int for its %d slot.
[[noreturn]] void ReadError(int code, int64_t pos, int64_t size, int64_t block, int64_t done) {
  throw EZIDException(code,
                      "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
                      static_cast<int>(pos), static_cast<int>(size), static_cast<int>(block), static_cast<int>(done));
}

}  // namespace

void TZIDMetaStream::Read(void* dst, int32_t count, int code) {
  const int64_t start = position_;
  const int64_t left = std::max<int64_t>(0, Size() - position_);
  // Only the bytes present are copied: with Size 10, position 8 and count 4, two bytes are read,
  // position becomes 10, and the error reports Bytes Read = 2. A negative count reads nothing and
  // always raises; zero raises nothing.
  const int64_t done = count < 0 ? 0 : std::min<int64_t>(left, count);
  if (done > 0) std::memcpy(dst, bytes_.data() + position_, static_cast<size_t>(done));
  position_ += done;
  if (done != count) ReadError(code, start, Size(), count, done);
}

void TZIDMetaStream::Write(const void* src, int32_t count, int code) {
  // Appending to an unbounded stream: copy straight onto the end.
  if (capacity_ < 0 && count > 0 && position_ == static_cast<int64_t>(bytes_.size())) {
    const auto* p = static_cast<const uint8_t*>(src);
    bytes_.insert(bytes_.end(), p, p + count);
    position_ += count;
    return;
  }
  const int64_t start = position_;
  // A bounded stream takes only up to its capacity: capacity 6, position 4, count 4 writes 2 bytes
  // and then raises. Writing after a Seek past the end fills the gap with zero bytes through
  // resize.
  int64_t done = count < 0 ? 0 : count;
  if (capacity_ >= 0) done = std::min<int64_t>(done, std::max<int64_t>(0, capacity_ - position_));
  if (done > 0) {
    if (static_cast<int64_t>(bytes_.size()) < position_ + done) bytes_.resize(static_cast<size_t>(position_ + done));
    std::memcpy(bytes_.data() + position_, src, static_cast<size_t>(done));
  }
  position_ += done;
  if (done != count) {
    throw EZIDException(
        code, "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d",
        static_cast<int>(start), static_cast<int>(Size()), static_cast<int>(count), static_cast<int>(done));
  }
}

void TZIDMetaStream::RequireAvailable(int64_t count, int code) const {
  // The done figure in the error is what a read would have managed, clamped to zero.
  if (count < 0 || count > Size() - position_) {
    ReadError(code, position_, Size(), count, std::max<int64_t>(0, std::min<int64_t>(count, Size() - position_)));
  }
}

uint8_t TZIDMetaStream::ReadU8(int code) {
  uint8_t v = 0;
  Read(&v, 1, code);
  return v;
}

int32_t TZIDMetaStream::ReadI32(int code) {
  uint8_t b[4];
  Read(b, 4, code);
  // Bytes are low first: 01 00 00 00 reads as 1.
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                              static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
}

int64_t TZIDMetaStream::ReadI64(int code) {
  uint8_t b[8];
  Read(b, 8, code);
  uint64_t v = 0;
  // Built from the last byte down, so b[0] ends up in the lowest eight bits.
  for (int i = 7; i >= 0; --i) v = v << 8 | b[i];
  return static_cast<int64_t>(v);
}

std::string TZIDMetaStream::ReadChars(int32_t count, int code) {
  // Checked before the string is sized, so a damaged count raises without allocating for it.
  RequireAvailable(count, code);
  std::string s(static_cast<size_t>(count), '\0');
  Read(s.data(), count, code);
  return s;
}

void TZIDMetaStream::WriteU8(uint8_t v, int code) { Write(&v, 1, code); }

void TZIDMetaStream::WriteI32(int32_t v, int code) {
  const uint32_t u = static_cast<uint32_t>(v);
  const uint8_t b[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
                        static_cast<uint8_t>(u >> 24)};
  Write(b, 4, code);
}

void TZIDMetaStream::WriteI64(int64_t v, int code) {
  uint64_t u = static_cast<uint64_t>(v);
  uint8_t b[8];
  for (int i = 0; i < 8; ++i, u >>= 8) b[i] = static_cast<uint8_t>(u);
  Write(b, 8, code);
}

void TZIDMetaStream::WriteI64s(const int64_t* values, size_t count, int code) {
  // Appended to an unbounded stream, the values go in with one growth.
  if (capacity_ < 0 && position_ == static_cast<int64_t>(bytes_.size())) {
    // This path skips the capacity test, which only a bounded stream needs; StoreLE writes each
    // value into its own eight-byte slot.
    bytes_.resize(bytes_.size() + 8 * count);
    uint8_t* at = bytes_.data() + position_;
    for (size_t i = 0; i < count; ++i) StoreLE<int64_t>(at + 8 * i, values[i]);
    position_ += static_cast<int64_t>(8 * count);
    return;
  }
  // Elsewhere each value goes through WriteI64, so a bounded stream can stop partway and raise.
  for (size_t i = 0; i < count; ++i) WriteI64(values[i], code);
}

// The size is narrowed to int32 for Write.
void TZIDMetaStream::WriteChars(std::string_view s, int code) { Write(s.data(), static_cast<int32_t>(s.size()), code); }

}  // namespace zid
