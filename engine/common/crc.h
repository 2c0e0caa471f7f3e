// The engine's 32-bit CRC: the reflected table of polynomial 0xEDB88320,
// register started at 0 and no final complement. It guards the password
// check block, the data of encrypted pages and compressed blocks. Note that
// this is not the usual CRC-32 (which starts at and complements with
// 0xFFFFFFFF): stored values depend on the exact variant.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zid {

// Continues crc over length bytes of data; start a new CRC with crc = 0.
std::uint32_t ZIDCrc32(std::uint32_t crc, const void* data, std::size_t length);

inline std::uint32_t ZIDCrc32(const void* data, std::size_t length) { return ZIDCrc32(0, data, length); }

// For a caller that makes the bytes in vector registers and folds them as
// they come (a page deciphered and checked in one pass), where the
// processor multiplies without carries (ZIDCrcCanFold). The first 64 bytes
// of the message are four 16-byte lanes; each next 64 bytes are taken in
// as lane = lo(lane) * Lo xor hi(lane) * Hi xor next lane, the products
// carry-less of the lane's low and high 8-byte words with the constants
// below. ZIDCrcFromFoldedLanes then gives the CRC, from register 0, of the
// groups so folded followed by length bytes of rest.
struct TZIDCrcFold512 {
  std::uint64_t Lo;
  std::uint64_t Hi;
};
bool ZIDCrcCanFold();
TZIDCrcFold512 ZIDCrcFold512Constants();
std::uint32_t ZIDCrcFromFoldedLanes(const std::uint8_t* lanes, const void* rest, std::size_t length);

}  // namespace zid
