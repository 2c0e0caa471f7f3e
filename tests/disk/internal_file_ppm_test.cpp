// A transacted internal file compressed with PPM: written, committed, read
// back after the database file is reopened, and, once its stored bytes are
// damaged on disk, refused with the engine's decompression error.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/native_codes.h"
#include "compress/compression.h"
#include "disk/disk_page_manager.h"
#include "disk/internal_file.h"
#include "internal_file_fixture.h"

namespace zid {
namespace {

using test::NativeCodeOf;

// Text-like content (words of a small vocabulary in a pseudo-random order):
// PPM packs it to a few pages' worth, far from the one page it would fit
// in if it were a plain repeat.
std::vector<std::uint8_t> Words(std::size_t n, std::uint32_t seed) {
  static const char* const kWords[] = {"caminhao", "doca ",  "placa", "motorista", "fila",    "senha",
                                       "chamada",  "portao", "carga", "descarga",  "horario", "cais"};
  std::vector<std::uint8_t> text;
  text.reserve(n);
  std::uint32_t x = seed;
  while (text.size() < n) {
    x = x * 1103515245u + 12345u;
    const std::string word = kWords[(x >> 16) % 12];
    text.insert(text.end(), word.begin(), word.end());
    text.push_back((x >> 8) % 7 == 0 ? '\n' : ' ');
  }
  text.resize(n);
  return text;
}

class InternalFilePpmTest : public test::InternalFileFixture {
 protected:
  // Writes content PPM-compressed at mode into a new file and commits it.
  PageNo WritePpm(const std::vector<std::uint8_t>& content, std::uint8_t mode) {
    TZIDInternalDBTransactedAccessFile f(*pm_, kTableMetaDataPage);
    const PageNo start = f.Create(0);
    f.Write(0, content.data(), std::int32_t(content.size()), kCompressionPpm, mode);
    pm_->Commit(0);
    return start;
  }
};

// At the smallest, the default and the largest model: the header names PPM
// and both sizes, the stored bytes fill just the pages they need, and the
// content comes back whole and in part after a reopen. Rewritten shorter,
// the file keeps its longer chain and still gives exactly the new content.
TEST_F(InternalFilePpmTest, WrittenReopenedAndReadBack) {
  for (std::uint8_t mode : {1, 6, 9}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    const auto content = Words(300000, mode);
    const PageNo start = WritePpm(content, mode);
    Reopen();

    TZIDInternalDBTransactedAccessFile f(*pm_, kTableMetaDataPage);
    f.Open(start);
    const TZIDInternalFileSize size = f.GetSize(0, true);
    EXPECT_EQ(size.compressionCode, kCompressionPpm);
    EXPECT_EQ(size.logicalSize, std::int32_t(content.size()));
    EXPECT_GT(size.storedSize, 2 * d_);  // spans several pages
    EXPECT_LT(size.storedSize, std::int32_t(content.size()) / 3);
    EXPECT_EQ(std::int32_t(f.ChainPages(0, true).size()), InternalFilePageCount(size.storedSize, d_));
    EXPECT_EQ(f.ReadAll(0, true), content);
    std::vector<std::uint8_t> head(1000);
    f.Read(0, head.data(), true, 1000);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), content.begin()));

    const auto shorter = Words(5000, 100 + mode);
    const std::size_t chainBefore = f.ChainPages(0, true).size();
    f.Write(0, shorter.data(), std::int32_t(shorter.size()), kCompressionPpm, mode);
    pm_->Commit(0);
    Reopen();
    TZIDInternalDBTransactedAccessFile g(*pm_, kTableMetaDataPage);
    g.Open(start);
    EXPECT_EQ(g.ChainPages(0, true).size(), chainBefore);
    EXPECT_EQ(g.GetSize(0, true).logicalSize, 5000);
    EXPECT_EQ(g.ReadAll(0, true), shorter);
  }
}

// Stored bytes damaged on disk (each case on a file of its own): the read
// raises 20189, the engine's decompression error, and reads nothing past
// the buffers (the test runs under AddressSanitizer too).
TEST_F(InternalFilePpmTest, DamagedCompressedBytesRaiseTheDecompressionError) {
  const auto content = Words(150000, 7);
  struct Damage {
    const char* what;
    // Changes the pinned chain pages (start page first) of a stored size.
    std::function<void(std::vector<std::uint8_t*>& data, std::int32_t stored, std::int32_t d)> apply;
  };
  const Damage damages[] = {
      {"stored size cut to half (the stream ends early)",
       [](std::vector<std::uint8_t*>& data, std::int32_t stored, std::int32_t) {
         StoreLE<std::int32_t>(data[0] + 1, stored / 2);
       }},
      {"a run of bytes overwritten in the second page",
       [](std::vector<std::uint8_t*>& data, std::int32_t, std::int32_t) {
         for (int i = 0; i < 64; ++i) data[1][100 + i] = std::uint8_t(0xA5 ^ i);
       }},
      {"the last page zeroed", [](std::vector<std::uint8_t*>& data, std::int32_t,
                                  std::int32_t d) { std::fill(data.back(), data.back() + d, 0); }},
      {"the model's header word of another variant",
       [](std::vector<std::uint8_t*>& data, std::int32_t, std::int32_t) {
         data[0][kInternalFileHeaderSize + 1] ^= 0x30;  // bits 12-15: the variant
       }},
      {"the model's header word with bits past the variant set",
       [](std::vector<std::uint8_t*>& data, std::int32_t, std::int32_t) {
         data[0][kInternalFileHeaderSize + 3] = 0x80;
       }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    const PageNo start = WritePpm(content, 6);
    {
      TZIDInternalDBTransactedAccessFile f(*pm_, kTableMetaDataPage);
      f.Open(start);
      const std::int32_t stored = f.GetSize(0, true).storedSize;
      std::vector<PagePin> pins;
      std::vector<std::uint8_t*> data;
      for (PageNo no : f.ChainPages(0, true)) {
        pins.push_back(PagePin::Get(*pm_, 0, no, true, kTableMetaDataPage));
        data.push_back(pins.back().Data());
      }
      ASSERT_GE(data.size(), 3u);
      damage.apply(data, stored, d_);
      for (PagePin& pin : pins) pin.MarkDirty();
    }
    pm_->Commit(0);
    Reopen();

    TZIDInternalDBTransactedAccessFile f(*pm_, kTableMetaDataPage);
    f.Open(start);
    EXPECT_EQ(NativeCodeOf([&] { f.ReadAll(0, true); }), kNativeInternalFileDecompress);
    std::vector<std::uint8_t> head(100);
    EXPECT_EQ(NativeCodeOf([&] { f.Read(0, head.data(), true, 100); }), kNativeInternalFileDecompress);
  }
}

}  // namespace
}  // namespace zid
