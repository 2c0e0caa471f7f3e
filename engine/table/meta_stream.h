// The byte stream that table metadata, typed values and the counters are
// written to and read from: a growable block of memory with a position,
// exact-count reads and writes of little-endian members, and the stream
// errors with the native code of the member that failed. The internal files
// that keep these bytes in the database own the bytes' storage; this class
// only shapes them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/native_codes.h"

namespace zid {

class TZIDMetaStream {
 public:
  TZIDMetaStream() = default;
  explicit TZIDMetaStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  int64_t Position() const { return position_; }
  int64_t Size() const { return static_cast<int64_t>(bytes_.size()); }
  void Seek(int64_t position) { position_ = position; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  std::vector<uint8_t> TakeBytes() {
    position_ = 0;
    return std::move(bytes_);
  }

  // A stream may be bounded (like a fixed buffer); writes that would pass
  // the bound fall short. -1 means unbounded.
  void SetCapacity(int64_t capacity) { capacity_ = capacity; }
  // Room for bytes about to be written, so the writes do not regrow the buffer.
  void Reserve(int64_t bytes) { bytes_.reserve(static_cast<size_t>(position_ + bytes)); }

  // Exact-count transfers: a short read or write raises the stream error
  // with the given code, after moving over the bytes that were done.
  void Read(void* dst, int32_t count, int code);
  void Write(const void* src, int32_t count, int code);

  uint8_t ReadU8(int code);
  int32_t ReadI32(int code);
  int64_t ReadI64(int code);
  std::string ReadChars(int32_t count, int code);
  void WriteU8(uint8_t v, int code);
  void WriteI32(int32_t v, int code);
  void WriteI64(int64_t v, int code);
  // count values one after the other, as count WriteI64 calls would.
  void WriteI64s(const int64_t* values, size_t count, int code);
  void WriteChars(std::string_view s, int code);

  // A count read from the stream that is negative or larger than what is
  // left cannot be right: it raises the read error for that many bytes.
  void RequireAvailable(int64_t count, int code) const;

 private:
  std::vector<uint8_t> bytes_;
  int64_t position_ = 0;
  int64_t capacity_ = -1;
};

}  // namespace zid
