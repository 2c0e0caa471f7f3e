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

}  // namespace zid
