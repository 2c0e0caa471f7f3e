// The length of a byte run without its trailing zeros: pages and map
// pages are mostly zeros at their end, so the zeros are passed a block and
// then eight bytes at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zid {

// Bytes of bytes[0, n) up to and including the last non-zero one (0 when
// all are zero).
inline std::size_t ZIDLengthBeforeZeros(const std::uint8_t* bytes, std::size_t n) {
  constexpr std::size_t kBlock = 256;
  static const std::uint8_t zeros[kBlock] = {};
  while (n % 8 != 0 && bytes[n - 1] == 0) --n;
  if (n % 8 != 0) return n;
  while (n >= kBlock && std::memcmp(bytes + n - kBlock, zeros, kBlock) == 0) n -= kBlock;
  while (n >= 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + n - 8, 8);
    if (word != 0) break;
    n -= 8;
  }
  while (n > 0 && bytes[n - 1] == 0) --n;
  return n;
}

}  // namespace zid
