// TZIDCompressedBLOBStream: a BLOB value's plain bytes read and written
// through its stored form, a sequence of separately compressed blocks kept
// in an underlying stream (usually a temporary stream).
//
// Stored form (algorithms 1-3, all integers little-endian): from
// StartPosition the blocks lie back to back, each a 20-byte header
//   int32 compressed size c, int32 plain size of the block, uint32 CRC of
//   the block's plain bytes (common/crc.h), int64 distance to the next
//   header (20 + c)
// followed by its c compressed bytes. Block i holds plain bytes
// [i * BlockSize, min((i + 1) * BlockSize, size)), so only the last block
// may be shorter. With algorithm 0 the plain bytes lie as they are at
// StartPosition.
//
// The owner keeps a 32-byte descriptor per value (block size, block count,
// plain size, start position, algorithm, mode) and hands it to the stream;
// the stream keeps its copy up to date as it writes, and the owner stores
// Descriptor() together with the underlying bytes afterwards.
//
// Reads decompress only the blocks they touch (the last one decompressed is
// kept for the next read). Writes append only: a write before the end
// writes nothing; the partial last block is rewritten in place, filled up,
// and the rest goes into new blocks after it. Every failure raises
// EZIDException with the stream's codes (10081-10103). The underlying stream
// is the owner's and must outlive this one.
#pragma once

#include <cstdint>
#include <vector>

#include "compress/stream.h"

namespace zid {

struct TZIDCompressedStreamDescriptor {
  static constexpr int kStoredSize = 32;

  int32_t BlockSize = 0;
  int64_t BlockCount = 0;
  int64_t UncompressedSize = 0;
  int64_t StartPosition = 0;
  uint8_t CompressionAlgorithm = 0;
  uint8_t CompressionMode = 0;

  void Store(uint8_t* at) const;
  static TZIDCompressedStreamDescriptor Load(const uint8_t* at);
};

struct TZIDCompressedBlockHeader {
  static constexpr int kStoredSize = 20;

  int32_t CompressedSize = 0;
  int32_t UncompressedSize = 0;
  uint32_t Crc32 = 0;
  int64_t NextOffset = 0;

  void Store(uint8_t* at) const;
  static TZIDCompressedBlockHeader Load(const uint8_t* at);
};

// The block size a new stream takes when its descriptor says 0: 102400 for
// mode 0, 524288 for 1-3, 1048576 for 4-6, 1572864 above.
int32_t ZIDDefaultCompressedBlockSize(uint8_t mode);

class TZIDCompressedBLOBStream : public TZIDStream {
 public:
  // Opens the stream over underlying as the descriptor says; createNew
  // starts an empty value. tolerant accepts an underlying stream cut short:
  // the complete blocks are kept and BlockCount corrected.
  TZIDCompressedBLOBStream(TZIDStream& underlying, bool tolerant, bool createNew,
                           const TZIDCompressedStreamDescriptor& descriptor);

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TZIDSeekOrigin origin) override;
  int64_t Size() override { return size_; }
  void SetSize(int64_t size) override;

  const TZIDCompressedStreamDescriptor& Descriptor() const { return descriptor_; }
  TZIDStream& Underlying() const { return underlying_; }
  // (1 - compressed bytes / plain size) * 100; 0 for an empty value or
  // algorithm 0.
  double CompressionRatio() const;
  // Blocks decompressed since the stream was opened.
  int64_t BlocksDecompressed() const { return blocksDecompressed_; }

 private:
  struct Block {
    TZIDCompressedBlockHeader header;
    int64_t headerPosition = 0;
  };

  bool Compressed() const { return descriptor_.CompressionAlgorithm != 0; }
  void ReadHeaders();
  // The plain bytes of block i (cached while it is the last one read).
  const std::vector<uint8_t>& BlockData(size_t i);
  // Compresses plain into block i at headerPosition (replacing block i when
  // it exists, else appending it).
  void WriteBlock(size_t i, int64_t headerPosition, const uint8_t* plain, int32_t length);
  // Appends plain bytes at the end of the value.
  void Append(const uint8_t* data, int64_t count);
  // Cuts the underlying stream after the last block.
  void TrimUnderlying();
  void UpdateDescriptor();
  int64_t EndOfBlocks() const;

  TZIDStream& underlying_;
  TZIDCompressedStreamDescriptor descriptor_;
  bool tolerant_;
  std::vector<Block> blocks_;
  int64_t size_ = 0;
  int64_t compressedTotal_ = 0;
  int64_t position_ = 0;
  int64_t cachedBlock_ = -1;
  std::vector<uint8_t> cachedData_;
  int64_t blocksDecompressed_ = 0;
};

}  // namespace zid
