// The engine's streams: memory, file and temporary streams, the copies of
// the stream base, and the compressed BLOB stream's block format, reads,
// appending writes, size changes and its failures on damaged input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/exception.h"
#include "common/native_codes.h"
#include "compress/compressed_blob_stream.h"
#include "compress/compression.h"
#include "compress/file_stream.h"
#include "compress/memory_stream.h"
#include "compress/temporary_stream.h"
#include "support/temp_dir.h"

namespace zid {
namespace {

using test::NativeCodeOf;
using test::TempDir;

// Builds exactly n deterministic bytes from the seed: words drawn from the seven-entry table, with
// roughly one word in five followed by one random byte. The result is repetitive enough to
// compress while still holding arbitrary byte values.
std::vector<uint8_t> Text(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  static const char* kWords[] = {"AB-12-CD ", "CAIS 2 ", "Basc2 ", "Sim ", "Nao ", "00-00-0000 ", "Vostrelinha "};
  std::vector<uint8_t> v;
  while (v.size() < n) {
    const char* w = kWords[rng() % 7];
    v.insert(v.end(), w, w + std::strlen(w));
    if (rng() % 5 == 0) v.push_back(static_cast<uint8_t>(rng()));
  }
  // The last word usually overshoots, so the vector is cut back to exactly n.
  v.resize(n);
  return v;
}

// Sizes the buffer from Size(), rewinds and expects a single Read to return every byte, which
// leaves the stream's position at its end.
std::vector<uint8_t> ReadAll(TZIDStream& s) {
  std::vector<uint8_t> out(static_cast<size_t>(s.Size()));
  s.Seek(0, soBeginning);
  EXPECT_EQ(s.Read(out.data(), static_cast<int64_t>(out.size())), static_cast<int64_t>(out.size()));
  return out;
}

// ---- memory stream and the copies of the base ----

TEST(MemoryStream, GrowsToTwiceTheNeedAndFreesAtSizeZero) {
  TZIDMemoryStream s;
  const std::vector<uint8_t> data = Text(1000, 1);
  EXPECT_EQ(s.Write(data.data(), 1000), 1000);
  // 1000 bytes written into an empty stream give a capacity of 2000, twice what the write needed.
  EXPECT_EQ(s.Capacity(), 2000);
  s.Seek(1500, soBeginning);  // a write past the end leaves zeros in the gap
  EXPECT_EQ(s.Write("x", 1), 1);
  EXPECT_EQ(s.Size(), 1501);
  std::vector<uint8_t> back = ReadAll(s);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
  // Offset 1200 lies in the gap between the data's end at 1000 and the write at 1500, so it must
  // read back as zero.
  EXPECT_EQ(back[1200], 0);
  EXPECT_EQ(back[1500], 'x');
  s.Seek(1400, soBeginning);
  uint8_t b[200];
  // From position 1400 in a 1501-byte stream only 1501 - 1400 = 101 bytes remain, so the read
  // comes back short without an error.
  EXPECT_EQ(s.Read(b, 200), 101);
  // Setting the size to zero drops the buffer entirely and pulls the position back to 0.
  s.SetSize(0);
  EXPECT_EQ(s.Capacity(), 0);
  EXPECT_EQ(s.Position(), 0);
}

// A stream that moves at most `limit` bytes per call.
class ShortStream : public TZIDMemoryStream {
 public:
  // Both limits default to 1 << 30, so the stream acts as a plain memory stream until a test
  // lowers one of them.
  int64_t readLimit = 1 << 30, writeLimit = 1 << 30;
  int64_t Read(void* b, int64_t n) override { return TZIDMemoryStream::Read(b, std::min(n, readLimit)); }
  int64_t Write(const void* b, int64_t n) override { return TZIDMemoryStream::Write(b, std::min(n, writeLimit)); }
};

// SaveToStream copies the whole source from offset 0, not from its position 77, and writes at the
// target's position 2. Both positions are restored afterwards.
TEST(StreamCopy, SaveIntoKeepsBothPositionsAndReportsProgress) {
  TZIDMemoryStream source, target;
  const std::vector<uint8_t> data = Text(250000, 2);
  source.Write(data.data(), static_cast<int64_t>(data.size()));
  source.Seek(77, soBeginning);
  target.Write("head", 4);
  target.Seek(2, soBeginning);
  std::vector<int> progress;
  source.OnProgress = [&](int p) { progress.push_back(p); };
  source.SaveToStream(target);
  EXPECT_EQ(source.Position(), 77);
  EXPECT_EQ(target.Position(), 2);
  // Progress is a truncated percentage after each 102400-byte block: 102400 / 250000 gives 40,
  // 204800 / 250000 gives 81, and the final partial block gives 100.
  EXPECT_EQ(progress, (std::vector<int>{0, 40, 81, 100}));  // blocks of 102400
  std::vector<uint8_t> copied = ReadAll(target);
  // The copy overwrote "ad" at offset 2 of "head", so the target ends up two bytes longer than the
  // data, with "he" in front of it.
  EXPECT_EQ(copied.size(), data.size() + 2);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), copied.begin() + 2));

  TZIDMemoryStream range;
  range.Write("old content", 11);
  // Loading 5000 bytes from source offset 1000 replaces the 11 old bytes entirely, leaves the new
  // stream at position 0 and leaves the source's position untouched.
  range.LoadFromStream(source, 1000, 5000);
  EXPECT_EQ(source.Position(), 77);
  EXPECT_EQ(range.Position(), 0);
  EXPECT_EQ(ReadAll(range), std::vector<uint8_t>(data.begin() + 1000, data.begin() + 6000));
}

TEST(StreamCopy, RefusesBlockSizeZeroAndShortBlocks) {
  TZIDMemoryStream a, b;
  a.Write("abc", 3);
  // A copy block size of zero is refused, with one code for saving and a different one for
  // loading.
  a.SetCopyBlockSize(0);
  EXPECT_EQ(NativeCodeOf([&] { a.SaveToStream(b); }), kNativeStreamZeroBlockSize);
  EXPECT_EQ(NativeCodeOf([&] { a.LoadFromStream(b, 0, -1); }), kNativeStreamLoadZeroBlockSize);

  ShortStream shortRead, shortWrite;
  shortRead.Write("abcdef", 6);
  // With a read limit of 2, the 6-byte block comes back with only 2 bytes, which raises the read
  // error instead of looping.
  shortRead.readLimit = 2;
  EXPECT_EQ(NativeCodeOf([&] { shortRead.SaveToStream(b); }), kNativeStreamRead);
  shortWrite.writeLimit = 1;
  EXPECT_EQ(NativeCodeOf([&] {
              // The block size is restored inside the lambda, so the save gets past the zero-size
              // check and fails only when the 1-byte write limit cuts the write short.
              a.SetCopyBlockSize(10);
              a.SaveToStream(shortWrite);
            }),
            kNativeStreamWrite);
  // The error text carries the position, the stream size, the requested block size and the bytes
  // actually read: here one block of 6 was asked for and 2 arrived.
  try {
    shortRead.SaveToStream(b);
  } catch (const EZIDException& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot read from stream. Position = 0, Stream size = 6, Block size = 6, "
                                         "Bytes Read = 2"),
              std::string::npos)
        << e.what();
  }
}

// ---- file and temporary streams ----

TEST(FileStream, CreatesOpensAndRefuses) {
  TempDir dir("zidstream");
  {
    // The second argument is false, so an ordinary file is made. The enclosing block ends the
    // stream's life before the file is reopened for reading.
    auto f = TZIDFileStream::Create(dir.File("a.bin"), false);
    EXPECT_EQ(f->Write("hello", 5), 5);
  }
  auto r = TZIDFileStream::Open(dir.File("a.bin"), TZIDFileStream::fmOpenRead);
  EXPECT_EQ(ReadAll(*r), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
  // On a read-only stream a write reports 0 bytes rather than raising.
  EXPECT_EQ(r->Write("x", 1), 0);  // a failed write counts 0 bytes
  EXPECT_EQ(NativeCodeOf([&] { TZIDFileStream::Open(dir.File("missing"), TZIDFileStream::fmOpenRead); }),
            kNativeFileStreamOpen);
  // Creating a file inside a directory that does not exist raises the create code.
  EXPECT_EQ(NativeCodeOf([&] { TZIDFileStream::Create(dir.File("no/such/dir"), false); }), kNativeFileStreamCreate);
  {
    // True here makes a temporary file, which has no name on disk while its stream still reads and
    // writes.
    auto t = TZIDFileStream::Create(dir.File("t.tmp"), true);
    EXPECT_EQ(t->Write("abc", 3), 3);
    EXPECT_FALSE(std::filesystem::exists(dir.File("t.tmp")));  // gone with the stream, whatever happens
    EXPECT_EQ(ReadAll(*t).size(), 3u);
  }
}

// Ten 100000-byte pieces, 1,000,000 bytes in all, stay in memory. The eleventh write moves the
// stream to a file, keeping its position and size at 1,100,000 and every earlier byte.
TEST(TemporaryStream, MovesToAFileOnTheEleventhPieceOf100000Bytes) {
  TempDir dir("zidstream");
  const std::vector<uint8_t> piece = Text(100000, 3);
  {
    TZIDTemporaryStream s(dir.String());
    for (int i = 0; i < 10; ++i) {
      ASSERT_EQ(s.Write(piece.data(), 100000), 100000);
      EXPECT_FALSE(s.InFile()) << "piece " << i + 1;
    }
    ASSERT_EQ(s.Write(piece.data(), 100000), 100000);
    EXPECT_TRUE(s.InFile());
    EXPECT_EQ(s.Position(), 1100000);
    EXPECT_EQ(s.Size(), 1100000);
    const std::vector<uint8_t> all = ReadAll(s);
    for (int i = 0; i < 11; ++i)
      ASSERT_TRUE(std::equal(piece.begin(), piece.end(), all.begin() + i * 100000)) << "piece " << i;
    // Even while the stream lives in a file, the directory stays empty, so nothing is left behind
    // if the stream's cleanup never runs.
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));  // the file has no name left to leak
  }
  // The second constructor argument true keeps the stream in memory however large it grows.
  TZIDTemporaryStream memoryOnly(dir.String(), true);
  for (int i = 0; i < 11; ++i) memoryOnly.Write(piece.data(), 100000);
  EXPECT_FALSE(memoryOnly.InFile());
  TZIDTemporaryStream grown(dir.String());
  // Growing the size past kMemoryLimit moves the stream to a file without any write.
  grown.SetSize(TZIDTemporaryStream::kMemoryLimit + 1);
  EXPECT_TRUE(grown.InFile());
}

// ---- compressed BLOB stream ----

TZIDCompressedStreamDescriptor NewDescriptor(uint8_t algorithm, int32_t blockSize, uint8_t mode = 6) {
  TZIDCompressedStreamDescriptor d;
  d.BlockSize = blockSize;
  d.CompressionAlgorithm = algorithm;
  d.CompressionMode = mode;
  return d;
}

// Writes data as a new value into `stored`; answers the descriptor.
TZIDCompressedStreamDescriptor Store(TZIDStream& stored, const std::vector<uint8_t>& data,
                                     TZIDCompressedStreamDescriptor d) {
  TZIDCompressedBLOBStream s(stored, false, true, d);
  EXPECT_EQ(s.Write(data.data(), static_cast<int64_t>(data.size())), static_cast<int64_t>(data.size()));
  return s.Descriptor();
}

// Every compressor CompressBuffer writes.
class CompressedStream : public ::testing::TestWithParam<uint8_t> {};

// 4096 * 5 / 2 = 10240 bytes split into blocks of 4096, 4096 and 2048, so the descriptor counts
// three blocks.
TEST_P(CompressedStream, TwoAndAHalfBlocksAreThreeAndOneByteReadsOneBlock) {
  const int32_t bs = 4096;
  const std::vector<uint8_t> data = Text(bs * 5 / 2, 4);
  TZIDMemoryStream stored;
  const TZIDCompressedStreamDescriptor d = Store(stored, data, NewDescriptor(GetParam(), bs));
  EXPECT_EQ(d.BlockCount, 3);
  EXPECT_EQ(d.UncompressedSize, static_cast<int64_t>(data.size()));
  // The third header says half a block.
  std::vector<uint8_t> raw = ReadAll(stored);
  int64_t at = 0;
  // Per these checks, a block header holds the block's uncompressed size at offset 4 and, at
  // offset 12, the distance to the next header. The loop adds the first two distances to reach the
  // third header.
  for (int i = 0; i < 2; ++i) at += LoadLE<int64_t>(raw.data() + at + 12);
  EXPECT_EQ(LoadLE<int32_t>(raw.data() + at + 4), bs / 2);
  // The third header's distance lands exactly on the stored stream's end, so nothing follows the
  // last block.
  EXPECT_EQ(at + LoadLE<int64_t>(raw.data() + at + 12), static_cast<int64_t>(raw.size()));

  TZIDCompressedBLOBStream s(stored, false, false, d);
  EXPECT_EQ(s.Size(), static_cast<int64_t>(data.size()));
  // Position 6144 lies in the middle of the second block, so reading one byte there should
  // decompress that block alone.
  s.Seek(bs + bs / 2, soBeginning);
  uint8_t b = 0;
  EXPECT_EQ(s.Read(&b, 1), 1);
  EXPECT_EQ(b, data[bs + bs / 2]);
  EXPECT_EQ(s.BlocksDecompressed(), 1);
  EXPECT_EQ(ReadAll(s), data);
  EXPECT_GT(s.CompressionRatio(), 0.0);
}

// 2500 bytes in 1000-byte blocks leave a last block of 500. lastHeaderAt is the sum of the first
// two blocks' distances.
TEST_P(CompressedStream, AppendingToAPartialLastBlockRewritesItInPlace) {
  const int32_t bs = 1000;
  std::vector<uint8_t> data = Text(2500, 5);
  TZIDMemoryStream stored;
  TZIDCompressedStreamDescriptor d = Store(stored, data, NewDescriptor(GetParam(), bs));
  const int64_t lastHeaderAt = [&] {
    const std::vector<uint8_t> raw = ReadAll(stored);
    return LoadLE<int64_t>(raw.data() + 12) + LoadLE<int64_t>(raw.data() + LoadLE<int64_t>(raw.data() + 12) + 12);
  }();
  {
    TZIDCompressedBLOBStream s(stored, false, false, d);
    s.Seek(0, soEnd);
    const std::vector<uint8_t> more = Text(10, 6);
    // Ten bytes appended at the end take the last block from 500 to 510, and the block is
    // rewritten at the same header offset.
    EXPECT_EQ(s.Write(more.data(), 10), 10);
    data.insert(data.end(), more.begin(), more.end());
    d = s.Descriptor();
  }
  EXPECT_EQ(d.BlockCount, 3);
  std::vector<uint8_t> raw = ReadAll(stored);
  EXPECT_EQ(LoadLE<int32_t>(raw.data() + lastHeaderAt + 4), 510);
  // The rewritten block ends exactly at the stored stream's end, so no old compressed bytes remain
  // after it.
  EXPECT_EQ(lastHeaderAt + LoadLE<int64_t>(raw.data() + lastHeaderAt + 12), stored.Size());  // nothing left behind
  {
    TZIDCompressedBLOBStream s(stored, false, false, d);
    EXPECT_EQ(ReadAll(s), data);
    // Filling the block and going on starts a fourth.
    s.Seek(0, soEnd);
    const std::vector<uint8_t> more = Text(600, 7);
    // The block holds 510 of 1000 bytes, so 490 of the 600 new bytes fill it and the remaining 110
    // open a fourth block.
    s.Write(more.data(), 600);
    data.insert(data.end(), more.begin(), more.end());
    EXPECT_EQ(s.Descriptor().BlockCount, 4);
    d = s.Descriptor();
  }
  TZIDCompressedBLOBStream s(stored, false, false, d);
  EXPECT_EQ(ReadAll(s), data);
}

// A compressed stream only accepts writes at its end. At position 100 the write reports 0 and
// leaves the stored bytes and the size as they were.
TEST_P(CompressedStream, AWriteBeforeTheEndWritesNothing) {
  const std::vector<uint8_t> data = Text(3000, 8);
  TZIDMemoryStream stored;
  const TZIDCompressedStreamDescriptor d = Store(stored, data, NewDescriptor(GetParam(), 1024));
  const std::vector<uint8_t> before = ReadAll(stored);
  TZIDCompressedBLOBStream s(stored, false, false, d);
  s.Seek(100, soBeginning);
  EXPECT_EQ(s.Write("zzz", 3), 0);
  EXPECT_EQ(ReadAll(stored), before);
  EXPECT_EQ(s.Size(), 3000);
}

TEST_P(CompressedStream, SizeGrowsWithZerosAndShrinksToAPrefix) {
  const std::vector<uint8_t> data = Text(2500, 9);
  TZIDMemoryStream stored;
  TZIDCompressedStreamDescriptor d = Store(stored, data, NewDescriptor(GetParam(), 1000));
  TZIDCompressedBLOBStream s(stored, false, false, d);
  s.Seek(0, soEnd);
  // Growing 2500 bytes to 4200 fills with zeros and needs ceil(4200 / 1000) = 5 blocks.
  s.SetSize(4200);
  EXPECT_EQ(s.Descriptor().BlockCount, 5);
  std::vector<uint8_t> expect = data;
  expect.resize(4200, 0);
  EXPECT_EQ(ReadAll(s), expect);
  s.Seek(0, soEnd);
  // Shrinking to 1700 keeps a prefix in 2 blocks, and the position that stood at 4200 is pulled
  // back to the new end.
  s.SetSize(1700);
  EXPECT_EQ(s.Position(), 1700);
  EXPECT_EQ(s.Descriptor().BlockCount, 2);
  expect.resize(1700);
  EXPECT_EQ(ReadAll(s), expect);
  // A write past the end grows the value to the position first.
  s.Seek(1800, soBeginning);
  // Writing at 1800 on a 1700-byte value first grows it with 100 zeros, then appends "ab", giving
  // 1802 bytes.
  EXPECT_EQ(s.Write("ab", 2), 2);
  expect.resize(1800, 0);
  expect.push_back('a');
  expect.push_back('b');
  TZIDCompressedBLOBStream reopened(stored, false, false, s.Descriptor());
  EXPECT_EQ(ReadAll(reopened), expect);
  // Size zero empties the stored stream itself, and with nothing stored the compression ratio
  // reads 0.
  s.SetSize(0);
  EXPECT_EQ(stored.Size(), 0);
  EXPECT_EQ(s.CompressionRatio(), 0.0);
}

TEST_P(CompressedStream, AWrongChecksumRaises10089) {
  TZIDMemoryStream stored;
  const TZIDCompressedStreamDescriptor d = Store(stored, Text(500, 10), NewDescriptor(GetParam(), 1024));
  std::vector<uint8_t> raw = ReadAll(stored);
  // Per this test, byte 8 of the first block header holds its checksum. The open does not notice
  // the flip; the first read raises the mismatch.
  raw[8] ^= 0x01;
  TZIDMemoryStream damaged;
  damaged.Write(raw.data(), static_cast<int64_t>(raw.size()));
  TZIDCompressedBLOBStream s(damaged, false, false, d);
  uint8_t b;
  try {
    s.Read(&b, 1);
    FAIL() << "no error";
  } catch (const EZIDException& e) {
    EXPECT_EQ(e.NativeCode(), kNativeDecompressChecksumMismatch);
    EXPECT_NE(std::string(e.what()).find("Decompress buffer failed. CheckSum = "), std::string::npos);
  }
}

TEST_P(CompressedStream, TolerantOpenOfAStreamCutInItsHeadersKeepsTheWholeBlocks) {
  const std::vector<uint8_t> data = Text(3000, 11);
  TZIDMemoryStream stored;
  const TZIDCompressedStreamDescriptor d = Store(stored, data, NewDescriptor(GetParam(), 1000));
  std::vector<uint8_t> raw = ReadAll(stored);
  const int64_t second = LoadLE<int64_t>(raw.data() + 12);
  const int64_t third = second + LoadLE<int64_t>(raw.data() + second + 12);
  TZIDMemoryStream cut;
  // Keeps the first two whole blocks plus 7 bytes of the third header.
  cut.Write(raw.data(), third + 7);  // 7 bytes of the third header
  // A strict open refuses a stream whose last header is cut short.
  EXPECT_EQ(NativeCodeOf([&] { TZIDCompressedBLOBStream s(cut, false, false, d); }), kNativeBlobStreamHeadersTooSmall);
  // A tolerant open drops the partial header and keeps the two whole blocks, 2000 bytes.
  TZIDCompressedBLOBStream s(cut, true, false, d);
  EXPECT_EQ(s.Descriptor().BlockCount, 2);
  EXPECT_EQ(ReadAll(s), std::vector<uint8_t>(data.begin(), data.begin() + 2000));
}

// Runs 60 random appends, resizes and range reads against a plain vector kept as the model. The
// stream is reopened from the saved descriptor every round, with create set only on the first.
TEST_P(CompressedStream, RandomWritesAndSizesMatchAModel) {
  std::mt19937 rng(GetParam() * 7919u);
  TZIDMemoryStream stored;
  TZIDCompressedStreamDescriptor d = NewDescriptor(GetParam(), 700, 1);
  std::vector<uint8_t> model;
  bool create = true;
  for (int round = 0; round < 60; ++round) {
    TZIDCompressedBLOBStream s(stored, false, create, d);
    create = false;
    ASSERT_EQ(s.Size(), static_cast<int64_t>(model.size()));
    switch (rng() % 3) {
      case 0: {
        const std::vector<uint8_t> more = Text(rng() % 2000, rng());
        s.Seek(0, soEnd);
        s.Write(more.data(), static_cast<int64_t>(more.size()));
        model.insert(model.end(), more.begin(), more.end());
        break;
      }
      case 1: {
        const size_t n = rng() % 6000;
        s.SetSize(static_cast<int64_t>(n));
        model.resize(n, 0);
        break;
      }
      default: {
        if (model.empty()) break;
        const size_t at = rng() % model.size();
        const size_t n = std::min<size_t>(rng() % 1500, model.size() - at);
        std::vector<uint8_t> got(n);
        s.Seek(static_cast<int64_t>(at), soBeginning);
        ASSERT_EQ(s.Read(got.data(), static_cast<int64_t>(n)), static_cast<int64_t>(n));
        ASSERT_TRUE(std::equal(got.begin(), got.end(), model.begin() + at)) << "round " << round;
      }
    }
    d = s.Descriptor();
    // After every round the block count must equal the model's size divided by 700, rounded up;
    // for example, 1401 bytes need 3 blocks.
    ASSERT_EQ(d.BlockCount, static_cast<int64_t>((model.size() + 699) / 700));
  }
  TZIDCompressedBLOBStream s(stored, false, false, d);
  EXPECT_EQ(ReadAll(s), model);
}

// Each instantiation is named after its algorithm through CompressionAlgorithmName.
INSTANTIATE_TEST_SUITE_P(Algorithms, CompressedStream,
                         ::testing::Values(kCompressionZlib, kCompressionBzip, kCompressionPpm),
                         [](const auto& info) { return std::string(CompressionAlgorithmName(info.param)); });

// Without compression the bytes go straight into the underlying stream at StartPosition, after the
// 6-byte prefix.
TEST(CompressedStreamNone, GoesStraightToTheUnderlyingStreamAtItsStart) {
  TZIDMemoryStream stored;
  stored.Write("prefix", 6);
  TZIDCompressedStreamDescriptor d = NewDescriptor(kCompressionNone, 0, 0);
  d.StartPosition = 6;
  {
    TZIDCompressedBLOBStream s(stored, false, true, d);
    EXPECT_EQ(s.Write("plain bytes", 11), 11);
    s.Seek(0, soBeginning);
    // Overwriting position 0 replaces the "p" of "plain", which is why the stored text reads
    // "prefixPlain bytes".
    EXPECT_EQ(s.Write("P", 1), 1);  // without compression any position can be written
    d = s.Descriptor();
    EXPECT_EQ(s.CompressionRatio(), 0.0);
  }
  EXPECT_EQ(d.UncompressedSize, 11);
  const std::vector<uint8_t> raw = ReadAll(stored);
  EXPECT_EQ(std::string(raw.begin(), raw.end()), "prefixPlain bytes");
  // The descriptor now claims 20 bytes while only 11 follow the start position. A strict open
  // raises "too small", while a tolerant open settles for the 11 bytes present.
  d.UncompressedSize = 20;
  EXPECT_EQ(NativeCodeOf([&] { TZIDCompressedBLOBStream s(stored, false, false, d); }), kNativeBlobStreamTooSmall);
  TZIDCompressedBLOBStream tolerant(stored, true, false, d);
  EXPECT_EQ(tolerant.Size(), 11);
}

TEST(CompressedStreamErrors, DamagedOrImpossibleInputRaisesTheStreamCodes) {
  TZIDMemoryStream stored;
  const std::vector<uint8_t> data = Text(1500, 12);
  const TZIDCompressedStreamDescriptor d = Store(stored, data, NewDescriptor(kCompressionZlib, 1000));
  const std::vector<uint8_t> raw = ReadAll(stored);
  // Each case copies the stored bytes, applies one change, then opens the copy and reads all 1500
  // bytes, returning the native code that was raised.
  auto withBytes = [&](const std::function<void(std::vector<uint8_t>&)>& damage, TZIDCompressedStreamDescriptor desc) {
    std::vector<uint8_t> copy = raw;
    damage(copy);
    TZIDMemoryStream s;
    s.Write(copy.data(), static_cast<int64_t>(copy.size()));
    return NativeCodeOf([&] {
      TZIDCompressedBLOBStream c(s, false, false, desc);
      std::vector<uint8_t> out(1500);
      c.Read(out.data(), 1500);
    });
  };
  TZIDCompressedStreamDescriptor beyond = d;
  beyond.StartPosition = static_cast<int64_t>(raw.size()) + 1;
  EXPECT_EQ(withBytes([](auto&) {}, beyond), kNativeBlobStreamOpenSeek);
  // A first-header distance of 1 << 20 points far past the stream's end, so seeking to the next
  // header fails.
  EXPECT_EQ(withBytes([](auto& b) { StoreLE<int64_t>(b.data() + 12, 1 << 20); }, d), kNativeBlobStreamHeadersSeek);
  EXPECT_EQ(withBytes(
                [](auto& b) {
                  // Inverting bytes 25 and 26 makes the zlib decode of the first block fail.
                  b[25] ^= 0xFF;
                  b[26] ^= 0xFF;
                },
                d),
            kNativeDecompressBlockFailed);
  // The header's 999 disagrees with the 1000 bytes the block actually decompresses to.
  EXPECT_EQ(withBytes([](auto& b) { StoreLE<int32_t>(b.data() + 4, 999); }, d), kNativeDecompressSizeMismatch);
  TZIDCompressedStreamDescriptor unknown = NewDescriptor(7, 100);
  TZIDMemoryStream empty;
  // Algorithm 7 has no compressor here, so the first write fails when it compresses its block.
  TZIDCompressedBLOBStream s(empty, false, true, unknown);
  EXPECT_EQ(NativeCodeOf([&] { s.Write("abc", 3); }), kNativeCompressBlockFailed);
  // A mode the compressor has no parameters for fails the same way, before
  // anything is stored.
  TZIDMemoryStream emptyToo;
  // Mode 10 has no PPM parameters, so the write fails before any byte reaches the stored stream.
  TZIDCompressedBLOBStream ppm(emptyToo, false, true, NewDescriptor(kCompressionPpm, 100, 10));
  EXPECT_EQ(NativeCodeOf([&] { ppm.Write("abc", 3); }), kNativeCompressBlockFailed);
  EXPECT_EQ(emptyToo.Size(), 0);
  TZIDCompressedStreamDescriptor defaults = NewDescriptor(kCompressionBzip, 0, 5);
  TZIDCompressedBLOBStream fresh(empty, false, true, defaults);
  // A block size of 0 takes the default of 1048576, and the copy block size follows it.
  EXPECT_EQ(fresh.Descriptor().BlockSize, 1048576);
  EXPECT_EQ(fresh.CopyBlockSize(), 1048576);
}

TEST(CompressedStreamDescriptor, StoresIn32LittleEndianBytes) {
  TZIDCompressedStreamDescriptor d;
  d.BlockSize = 0x01020304;
  d.BlockCount = 5;
  d.UncompressedSize = 0x1122334455;
  d.StartPosition = 7;
  d.CompressionAlgorithm = 2;
  d.CompressionMode = 9;
  uint8_t bytes[32];
  d.Store(bytes);
  // The descriptor occupies 32 little-endian bytes: BlockSize at offset 0, UncompressedSize at 12,
  // algorithm at 28, mode at 29, and byte 31 left zero.
  EXPECT_EQ(bytes[0], 0x04);
  EXPECT_EQ(LoadLE<int64_t>(bytes + 12), 0x1122334455);
  EXPECT_EQ(bytes[28], 2);
  EXPECT_EQ(bytes[29], 9);
  EXPECT_EQ(bytes[31], 0);
  const TZIDCompressedStreamDescriptor back = TZIDCompressedStreamDescriptor::Load(bytes);
  EXPECT_EQ(back.BlockCount, 5);
  EXPECT_EQ(back.StartPosition, 7);
}

}  // namespace
}  // namespace zid
