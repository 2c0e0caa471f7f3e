/*
 * Packs buffers with the zlib, bzip and ppm algorithms and checks that each one unpacks to its
 * input. Zlib output must match zlib's own compress2 byte for byte, and the expected size given to
 * DecompressBuffer does not cap the output. Bad modes, lengths, algorithms or damaged data make
 * both calls return false instead of throwing, and algorithm names map to ids regardless of case.
 */
#include "compress/compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

namespace zid {
namespace {

std::vector<uint8_t> Sample(size_t n, unsigned seed) {
  // Half text, half noise: compressible but not trivially so.
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  const std::string text = "AB-12-CD,CAIS 2,00-00-0000,Basc2,Sim,Nao,";
  for (size_t i = 0; i < n; ++i) {
    // Alternates 64-byte runs: bytes 0 to 63 cycle through the text, bytes 64 to 127 are random,
    // and so on.
    v[i] = (i / 64) % 2 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(text[i % text.size()]);
  }
  return v;
}

bool Pack(uint8_t algorithm, uint8_t mode, const std::vector<uint8_t>& plain, std::vector<uint8_t>& packed) {
  return CompressBuffer(algorithm, mode, plain.data(), plain.size(), packed);
}

struct RoundTripCase {
  uint8_t algorithm;
  uint8_t mode;
  size_t size;
};

class CompressionRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(CompressionRoundTrip, DecompressGivesTheInputBack) {
  const auto c = GetParam();
  // The seed mixes mode and algorithm, so each case packs different data.
  const auto plain = Sample(c.size, c.mode * 31 + c.algorithm);
  std::vector<uint8_t> packed, unpacked;
  ASSERT_TRUE(Pack(c.algorithm, c.mode, plain, packed));
  ASSERT_FALSE(packed.empty());
  ASSERT_TRUE(DecompressBuffer(c.algorithm, packed.data(), packed.size(), plain.size(), unpacked));
  EXPECT_EQ(unpacked, plain);
}

// Each algorithm runs at a one-byte, a mid-sized and a large input, with its lowest mode on the
// small ones and a high mode on the largest.
INSTANTIATE_TEST_SUITE_P(
    Buffers, CompressionRoundTrip,
    ::testing::Values(RoundTripCase{kCompressionZlib, 1, 1}, RoundTripCase{kCompressionZlib, 1, 4086},
                      RoundTripCase{kCompressionZlib, 9, 300000}, RoundTripCase{kCompressionBzip, 1, 1},
                      RoundTripCase{kCompressionBzip, 1, 4086}, RoundTripCase{kCompressionBzip, 9, 300000},
                      RoundTripCase{kCompressionPpm, 1, 1}, RoundTripCase{kCompressionPpm, 4, 4086},
                      RoundTripCase{kCompressionPpm, 9, 300000}));

TEST(Compression, ZlibStreamIsWhatZlibWritesWithDefaultWindowAndMemory) {
  // compress2 uses window bits 15, memory level 8 and the default strategy,
  // so the stored bytes must be identical to it at every level.
  const auto plain = Sample(20000, 7);
  for (int level = 1; level <= 9; ++level) {
    std::vector<uint8_t> ours;
    ASSERT_TRUE(CompressBuffer(kCompressionZlib, static_cast<uint8_t>(level), plain.data(), plain.size(), ours));
    // compressBound gives the worst-case size; compress2 then shrinks refLen to the number of
    // bytes it actually wrote.
    std::vector<uint8_t> ref(compressBound(plain.size()));
    uLongf refLen = ref.size();
    ASSERT_EQ(compress2(ref.data(), &refLen, plain.data(), plain.size(), level), Z_OK);
    ref.resize(refLen);
    EXPECT_EQ(ours, ref) << "level " << level;
  }
}

TEST(Compression, OutputLargerThanExpectedStillDecompresses) {
  const auto plain = Sample(50000, 3);
  for (uint8_t alg : {kCompressionZlib, kCompressionBzip, kCompressionPpm}) {
    std::vector<uint8_t> packed, unpacked;
    ASSERT_TRUE(Pack(alg, 1, plain, packed));
    // Asking for only 10 bytes still yields all 50000, so the expected size is not a limit on the
    // output.
    ASSERT_TRUE(DecompressBuffer(alg, packed.data(), packed.size(), 10, unpacked));
    EXPECT_EQ(unpacked.size(), plain.size()) << int(alg);
  }
}

TEST(Compression, FailuresAreReportedNotThrown) {
  const auto plain = Sample(1000, 1);
  std::vector<uint8_t> out;
  EXPECT_FALSE(CompressBuffer(kCompressionNone, 1, plain.data(), plain.size(), out));
  EXPECT_FALSE(CompressBuffer(kCompressionZlib, 1, plain.data(), 0, out));
  EXPECT_FALSE(CompressBuffer(kCompressionBzip, 0, plain.data(), plain.size(), out));  // block size 0
  EXPECT_FALSE(CompressBuffer(kCompressionZlib, 10, plain.data(), plain.size(), out));
  // The failed calls above leave out empty.
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(CompressBuffer(kCompressionPpm, 0, plain.data(), plain.size(), out));  // modes are 1..9
  EXPECT_FALSE(CompressBuffer(kCompressionPpm, 10, plain.data(), plain.size(), out));
  EXPECT_FALSE(CompressBuffer(kCompressionPpm, 1, plain.data(), 0, out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(CanCompress(kCompressionNone));
  EXPECT_TRUE(CanCompress(kCompressionZlib) && CanCompress(kCompressionBzip) && CanCompress(kCompressionPpm));

  for (uint8_t alg : {kCompressionZlib, kCompressionBzip, kCompressionPpm}) {
    std::vector<uint8_t> packed;
    ASSERT_TRUE(CompressBuffer(alg, 1, plain.data(), plain.size(), packed));
    auto damaged = packed;
    // XORs every seventh byte with 0x5A from a third of the way in to the end, leaving the first
    // third as packed.
    for (size_t i = damaged.size() / 3; i < damaged.size(); i += 7) damaged[i] ^= 0x5A;
    EXPECT_FALSE(DecompressBuffer(alg, damaged.data(), damaged.size(), plain.size(), out)) << int(alg);
    // Half a stream must fail too, as must the none algorithm and a zero-length input.
    EXPECT_FALSE(DecompressBuffer(alg, packed.data(), packed.size() / 2, plain.size(), out)) << int(alg);
    EXPECT_FALSE(DecompressBuffer(kCompressionNone, packed.data(), packed.size(), plain.size(), out));
    EXPECT_FALSE(DecompressBuffer(alg, packed.data(), 0, plain.size(), out));
  }
}

TEST(Compression, AlgorithmNamesIgnoreCase) {
  struct NameCase {
    const char* name;
    uint8_t id;
  };
  // Unknown and empty names give 0, the same id as NONE.
  const NameCase kCases[] = {{"ZLIB", 1}, {"zlib", 1}, {"BZip", 2}, {"ppm", 3}, {"NONE", 0}, {"lzma", 0}, {"", 0}};
  for (const auto& c : kCases) EXPECT_EQ(CompressionAlgorithmFromName(c.name), c.id) << c.name;
}

}  // namespace
}  // namespace zid
