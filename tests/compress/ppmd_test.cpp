#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "compress/compression.h"
#include "compress/ppmd_buffer.h"
#include "compress/ppmd_model.h"

namespace zid {
namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string DataPath(const std::string& name) { return std::string(ZID_PPMD_DATA_DIR) + "/" + name; }

const char* const kInputs[] = {"one_byte_A",     "abracadabra_1000",   "zeros_100000",
                               "lcg_random_64k", "english_words_200k", "lcg_random_512k"};

class PpmdReference : public ::testing::TestWithParam<const char*> {};

// Every reference buffer, both ways: compressing gives its bytes, and it
// decompresses to the input.
TEST_P(PpmdReference, CompressesToTheReferenceBytesAndBack) {
  const std::string name = GetParam();
  const auto plain = ReadFile(DataPath(name + ".in"));
  for (int mode = 1; mode <= 9; ++mode) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    const auto reference = ReadFile(DataPath(name + ".mode" + std::to_string(mode) + ".ppmd"));
    std::vector<uint8_t> packed, unpacked;
    ASSERT_TRUE(PpmdCompressBuffer(static_cast<uint8_t>(mode), plain.data(), plain.size(), packed));
    EXPECT_LE(packed.size(), PpmdOutputBound(plain.size()));
    EXPECT_TRUE(packed == reference)
        << "first difference at byte "
        << std::mismatch(packed.begin(), packed.end(), reference.begin(), reference.end()).first - packed.begin();
    ASSERT_TRUE(DecompressBuffer(kCompressionPpm, reference.data(), reference.size(), plain.size(), unpacked));
    EXPECT_TRUE(unpacked == plain);
  }
}

INSTANTIATE_TEST_SUITE_P(Vectors, PpmdReference, ::testing::ValuesIn(kInputs));

// The only input that fills the model's memory: the model restarts as often
// as the reference did, coding and decoding (where exactly shows in the
// bytes above).
TEST(Ppmd, RestartsWhereMemoryRunsOut) {
  const auto plain = ReadFile(DataPath("lcg_random_512k.in"));
  const int kRestarts[] = {7, 6, 2, 0};
  for (int mode = 1; mode <= 4; ++mode) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    const auto params = PpmdModeParameters(static_cast<uint8_t>(mode));
    ppmd::TPpmdSubAllocator memory;
    ASSERT_TRUE(memory.Start(static_cast<uint32_t>(params->memoryMB) << 20));
    std::vector<uint8_t> packed(PpmdOutputBound(plain.size()));
    ppmd::TPpmdRangeEncoder encoder(packed.data(), packed.size());
    ppmd::TPpmdModel model(memory);
    model.Encode(encoder, plain.data(), plain.size(), params->order);
    encoder.Flush();
    EXPECT_EQ(model.Restarts(), kRestarts[mode - 1]);
    packed.resize(encoder.Written());
    ppmd::TPpmdRangeDecoder decoder(packed.data(), packed.size());
    ppmd::TPpmdModel reader(memory);
    std::vector<uint8_t> unpacked;
    ASSERT_TRUE(reader.Decode(decoder, unpacked, plain.size(), params->order));
    EXPECT_EQ(reader.Restarts(), kRestarts[mode - 1]);
    EXPECT_TRUE(unpacked == plain);
  }
}

TEST(Ppmd, HeaderWordNamesOrderMemoryAndVariant) {
  struct Case {
    uint8_t mode;
    uint32_t word;
  };
  const Case kCases[] = {{1, 0x6011}, {3, 0x6063}, {4, 0x60F4}, {8, 0x663C}, {9, 0x663F}};
  for (const auto& c : kCases) {
    auto p = PpmdModeParameters(c.mode);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->Encode(), c.word) << int(c.mode);
    const auto back = TPpmdHeaderWord::Decode(c.word);
    EXPECT_EQ(back.order, p->order);
    EXPECT_EQ(back.memoryMB, p->memoryMB);
    EXPECT_EQ(back.variant, kPpmdVariantG);
  }
  EXPECT_FALSE(PpmdModeParameters(0).has_value());
  EXPECT_FALSE(PpmdModeParameters(10).has_value());
}

std::vector<uint8_t> Packed(uint8_t mode, const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> packed;
  EXPECT_TRUE(PpmdCompressBuffer(mode, plain.data(), plain.size(), packed));
  return packed;
}

TEST(Ppmd, RefusesAnotherVariantAndForeignHeaderBits) {
  const auto plain = ReadFile(DataPath("english_words_200k.in"));
  auto packed = Packed(2, plain);
  std::vector<uint8_t> out;
  ASSERT_TRUE(DecompressBuffer(kCompressionPpm, packed.data(), packed.size(), plain.size(), out));

  auto variantH = packed;
  variantH[1] = static_cast<uint8_t>((variantH[1] & 0x0F) | 0x70);  // 'H' - 'A' = 7
  EXPECT_FALSE(DecompressBuffer(kCompressionPpm, variantH.data(), variantH.size(), plain.size(), out));
  EXPECT_TRUE(out.empty());

  auto highBits = packed;
  highBits[2] = 1;
  EXPECT_FALSE(DecompressBuffer(kCompressionPpm, highBits.data(), highBits.size(), plain.size(), out));
}

TEST(Ppmd, TruncatedOrDamagedBuffersFailCleanly) {
  const auto plain = ReadFile(DataPath("english_words_200k.in"));
  const std::vector<uint8_t> text(plain.begin(), plain.begin() + 20000);
  for (uint8_t mode : {1, 5}) {
    const auto packed = Packed(mode, text);
    std::vector<uint8_t> out;
    // Every cut, from nothing to one byte short, fails; each goes through
    // its own exactly sized copy so that a read past the end is caught.
    for (size_t cut : {size_t{0}, size_t{3}, size_t{4}, size_t{6}, packed.size() / 2, packed.size() - 1}) {
      std::vector<uint8_t> part(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(cut));
      EXPECT_FALSE(DecompressBuffer(kCompressionPpm, part.data(), part.size(), text.size(), out))
          << "mode " << int(mode) << " cut " << cut;
    }
    // Damage: a flipped byte gives a failure or other bytes, never a crash
    // (the last flush bytes are left out: the decoder needs only part of them).
    for (size_t at = 4; at + 4 < packed.size(); at += 97) {
      auto damaged = packed;
      damaged[at] ^= 0xA5;
      const bool ok = DecompressBuffer(kCompressionPpm, damaged.data(), damaged.size(), text.size(), out);
      EXPECT_FALSE(ok && out == text) << "mode " << int(mode) << " at " << at;
    }
  }
  // Damage before, between and after the model's restarts.
  const auto noise = ReadFile(DataPath("lcg_random_512k.in"));
  const auto restarting = ReadFile(DataPath("lcg_random_512k.mode1.ppmd"));
  for (size_t at : {size_t{5000}, size_t{100000}, restarting.size() - 5000}) {
    auto damaged = restarting;
    damaged[at] ^= 0x5A;
    std::vector<uint8_t> out;
    const bool ok = DecompressBuffer(kCompressionPpm, damaged.data(), damaged.size(), noise.size(), out);
    EXPECT_FALSE(ok && out == noise) << "at " << at;
  }
}

// The decoder's output grows as it goes, up to the caller's limit: one byte
// short of the plain size fails, wherever the limit falls against the
// output's growth steps; the plain size or more gives the bytes.
TEST(Ppmd, DecodedOutputStopsAtTheLimit) {
  const auto plain = ReadFile(DataPath("english_words_200k.in"));
  const std::vector<uint8_t> text(plain.begin(), plain.begin() + 20000);
  const auto packed = Packed(6, text);
  std::vector<uint8_t> out;
  for (size_t limit : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{4097}, text.size() - 1}) {
    EXPECT_FALSE(PpmdDecompressBuffer(packed.data(), packed.size(), limit, out)) << limit;
    EXPECT_TRUE(out.empty()) << limit;
  }
  for (size_t limit : {text.size(), text.size() + 1, 10 * text.size()}) {
    out.assign(50000, 0x55);  // whatever out held before is replaced
    ASSERT_TRUE(PpmdDecompressBuffer(packed.data(), packed.size(), limit, out)) << limit;
    EXPECT_TRUE(out == text) << limit;
  }
}

TEST(Ppmd, OutputThatWouldNotFitFailsWithoutWritingPastTheBuffer) {
  // No input of the reference set passes length + length / 20 + 50, so the
  // room is made smaller here: one byte short fails, the exact size works.
  const auto plain = ReadFile(DataPath("lcg_random_64k.in"));
  const std::vector<uint8_t> noise(plain.begin(), plain.begin() + 5000);
  std::vector<uint8_t> fitted, out;
  ASSERT_TRUE(PpmdCompressBuffer(4, noise.data(), noise.size(), fitted));
  EXPECT_LE(fitted.size(), PpmdOutputBound(noise.size()));
  for (size_t room : {size_t{0}, size_t{3}, size_t{4}, fitted.size() / 2, fitted.size() - 1}) {
    EXPECT_FALSE(PpmdCompressBuffer(4, noise.data(), noise.size(), out, room)) << room;
    EXPECT_TRUE(out.empty());
  }
  ASSERT_TRUE(PpmdCompressBuffer(4, noise.data(), noise.size(), out, fitted.size()));
  EXPECT_EQ(out, fitted);
}

TEST(Ppmd, ConcurrentCallsDoNotDisturbEachOther) {
  const auto plain = ReadFile(DataPath("english_words_200k.in"));
  const std::vector<uint8_t> text(plain.begin(), plain.begin() + 30000);
  const auto expected1 = Packed(1, text), expected3 = Packed(3, text);
  std::vector<std::thread> threads;
  std::vector<int> good(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const uint8_t mode = t % 2 ? 3 : 1;
      const auto& expected = t % 2 ? expected3 : expected1;
      for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> packed, unpacked;
        if (PpmdCompressBuffer(mode, text.data(), text.size(), packed) && packed == expected &&
            DecompressBuffer(kCompressionPpm, packed.data(), packed.size(), text.size(), unpacked) && unpacked == text)
          ++good[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good, std::vector<int>(4, 3));
}

}  // namespace
}  // namespace zid
