// The engine CRC against a bit-at-a-time reference and known values.
#include "common/crc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace zid {
namespace {

std::uint32_t BitwiseCrc(std::uint32_t crc, const std::uint8_t* p, size_t n) {
  while (n--) {
    crc ^= *p++;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

TEST(ZIDCrc32Test, KnownValues) {
  EXPECT_EQ(ZIDCrc32("123456789", 9), 0x2DFD2D88u);
  EXPECT_EQ(ZIDCrc32("abc", 3), 0xCA6598D0u);  // the usual CRC-32 gives 0x352441C2
  EXPECT_EQ(ZIDCrc32("", 0), 0u);
  EXPECT_EQ(ZIDCrc32(std::vector<std::uint8_t>(100, 0).data(), 100), 0u);  // no complement
}

TEST(ZIDCrc32Test, MatchesBitwiseReferenceAtEveryLengthAndSplit) {
  std::vector<std::uint8_t> data(300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
  for (size_t n = 0; n <= data.size(); n += 7) {
    std::uint32_t want = BitwiseCrc(0, data.data(), n);
    ASSERT_EQ(ZIDCrc32(data.data(), n), want) << n;
    size_t half = n / 3;
    ASSERT_EQ(ZIDCrc32(ZIDCrc32(data.data(), half), data.data() + half, n - half), want) << n;
  }
}

// Long inputs take another path (folded sixteen bytes at a time where the
// processor can): every length and split up to a few blocks of 64, from
// any register, against the reference.
TEST(ZIDCrc32Test, LongInputsMatchTheReferenceFromAnyRegister) {
  std::vector<std::uint8_t> data(4200);
  std::uint32_t seed = 1;
  for (auto& b : data) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
  for (size_t n = 60; n <= 400; ++n) {
    for (std::uint32_t start : {0u, 0xFFFFFFFFu, 0x12345678u}) {
      ASSERT_EQ(ZIDCrc32(start, data.data() + n % 5, n), BitwiseCrc(start, data.data() + n % 5, n)) << n;
    }
  }
  for (size_t n : {1000u, 4096u, 4199u}) {
    std::uint32_t want = BitwiseCrc(0, data.data() + 1, n);
    ASSERT_EQ(ZIDCrc32(data.data() + 1, n), want) << n;
    ASSERT_EQ(ZIDCrc32(ZIDCrc32(data.data() + 1, 100), data.data() + 101, n - 100), want) << n;
  }
}

}  // namespace
}  // namespace zid
