// The compressed BLOB stream: opening over a stored form, block reads,
// appending writes, growing and shrinking.
#include "compress/compressed_blob_stream.h"

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"
#include "common/crc.h"
#include "common/exception.h"
#include "common/native_codes.h"
#include "compress/compression.h"

namespace zid {

// The 32-byte form puts the block size at offset 0, the three 64-bit values at 4, 12 and 20, and
// the algorithm and mode bytes at 28 and 29; the memset leaves bytes 30 and 31 zero, so equal
// descriptors always store as equal bytes.
void TZIDCompressedStreamDescriptor::Store(uint8_t* at) const {
  std::memset(at, 0, kStoredSize);
  StoreLE<int32_t>(at, BlockSize);
  StoreLE<int64_t>(at + 4, BlockCount);
  StoreLE<int64_t>(at + 12, UncompressedSize);
  StoreLE<int64_t>(at + 20, StartPosition);
  at[28] = CompressionAlgorithm;
  at[29] = CompressionMode;
}

// Reads the offsets Store writes and ignores bytes 30 and 31.
TZIDCompressedStreamDescriptor TZIDCompressedStreamDescriptor::Load(const uint8_t* at) {
  TZIDCompressedStreamDescriptor d;
  d.BlockSize = LoadLE<int32_t>(at);
  d.BlockCount = LoadLE<int64_t>(at + 4);
  d.UncompressedSize = LoadLE<int64_t>(at + 12);
  d.StartPosition = LoadLE<int64_t>(at + 20);
  d.CompressionAlgorithm = at[28];
  d.CompressionMode = at[29];
  return d;
}

// Fills all 20 bytes without padding: the sizes at 0 and 4, the CRC at 8 and the 64-bit distance
// to the next header at 12.
void TZIDCompressedBlockHeader::Store(uint8_t* at) const {
  StoreLE<int32_t>(at, CompressedSize);
  StoreLE<int32_t>(at + 4, UncompressedSize);
  StoreLE<uint32_t>(at + 8, Crc32);
  StoreLE<int64_t>(at + 12, NextOffset);
}

TZIDCompressedBlockHeader TZIDCompressedBlockHeader::Load(const uint8_t* at) {
  TZIDCompressedBlockHeader h;
  h.CompressedSize = LoadLE<int32_t>(at);
  h.UncompressedSize = LoadLE<int32_t>(at + 4);
  h.Crc32 = LoadLE<uint32_t>(at + 8);
  h.NextOffset = LoadLE<int64_t>(at + 12);
  return h;
}

// The thresholds are tested in rising order, so mode 5 fails the first two tests and gets 1048576,
// and every mode from 7 to 255 falls through to the last value.
int32_t ZIDDefaultCompressedBlockSize(uint8_t mode) {
  if (mode == 0) return 102400;
  if (mode <= 3) return 524288;
  if (mode <= 6) return 1048576;
  return 1572864;
}

TZIDCompressedBLOBStream::TZIDCompressedBLOBStream(TZIDStream& underlying, bool tolerant, bool createNew,
                                                   const TZIDCompressedStreamDescriptor& descriptor)
    : underlying_(underlying), descriptor_(descriptor), tolerant_(tolerant) {
  // The start is checked against the underlying size before seeking, so a descriptor that points
  // past the end fails here rather than on the first read.
  const int64_t start = descriptor_.StartPosition;
  const int64_t available = underlying_.Size();
  if (start < 0 || start > available || !underlying_.SetPosition(start))
    throw EZIDException(kNativeBlobStreamOpenSeek, "Cannot set stream position to %d. Position = %d, Size = %d", start,
                        underlying_.Position(), available);
  if (Compressed()) {
    // Only a new value picks up the default block size and drops the stored block count; an
    // existing compressed value with block size 0 is rejected below, because Read and SetSize
    // divide by it.
    if (createNew) {
      if (descriptor_.BlockSize == 0)
        descriptor_.BlockSize = ZIDDefaultCompressedBlockSize(descriptor_.CompressionMode);
      descriptor_.BlockCount = 0;
    }
    if (descriptor_.BlockSize <= 0)
      throw EZIDException(kNativeStreamZeroBlockSize, "Stream block size = 0 is not allowed");
    // Fills blocks_, size_ and compressedTotal_ from the stored headers; in tolerant mode fewer
    // blocks than BlockCount may be kept, and UpdateDescriptor below writes the kept count back.
    ReadHeaders();
  } else {
    size_ = createNew ? 0 : descriptor_.UncompressedSize;
    // With algorithm 0 the plain size is taken on trust from the descriptor and only checked
    // against the bytes after start; e.g. start 100, underlying size 150 and recorded size 80 give
    // size_ 50 in tolerant mode.
    if (size_ < 0 || available - start < size_) {
      if (!tolerant_)
        throw EZIDException(kNativeBlobStreamTooSmall, "Stream size = %d too small. Should be at least = %d", available,
                            start + size_);
      size_ = std::clamp<int64_t>(size_, 0, available - start);
    }
  }
  SetCopyBlockSize(descriptor_.BlockSize > 0 ? descriptor_.BlockSize : kDefaultCopyBlockSize);
  UpdateDescriptor();
}

// Walks the header chain from StartPosition, each NextOffset leading to the next header; only the
// headers are read here, and the compressed bytes stay in the underlying stream until BlockData
// needs them.
void TZIDCompressedBLOBStream::ReadHeaders() {
  const int64_t available = underlying_.Size();
  int64_t at = descriptor_.StartPosition;
  uint8_t bytes[TZIDCompressedBlockHeader::kStoredSize];
  for (int64_t i = 0; i < descriptor_.BlockCount; ++i) {
    if (available - at < TZIDCompressedBlockHeader::kStoredSize) {
      if (tolerant_) break;
      throw EZIDException(kNativeBlobStreamHeadersTooSmall, "Stream size = %d too small. Should be at least = %d",
                          available, at + TZIDCompressedBlockHeader::kStoredSize);
    }
    if (!underlying_.SetPosition(at) || underlying_.Read(bytes, sizeof bytes) != static_cast<int64_t>(sizeof bytes))
      throw EZIDException(kNativeBlobStreamBlockRead,
                          "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
                          at, available, int64_t{TZIDCompressedBlockHeader::kStoredSize}, int64_t{0});
    const TZIDCompressedBlockHeader header = TZIDCompressedBlockHeader::Load(bytes);
    // A header must describe a block that lies within the stream and ends
    // where its distance says.
    const bool sound = header.CompressedSize >= 0 && header.UncompressedSize >= 0 &&
                       header.UncompressedSize <= descriptor_.BlockSize &&
                       header.NextOffset >= TZIDCompressedBlockHeader::kStoredSize + int64_t{header.CompressedSize} &&
                       header.NextOffset <= available - at;
    // In tolerant mode the first truncated or unsound header ends the chain: it and every block
    // after it are dropped, and size_ covers only the blocks kept.
    if (!sound) {
      if (tolerant_) break;
      throw EZIDException(kNativeBlobStreamHeadersSeek, "Cannot set stream position to %d. Position = %d, Size = %d",
                          at + header.NextOffset, at, available);
    }
    blocks_.push_back({header, at});
    size_ += header.UncompressedSize;
    compressedTotal_ += header.CompressedSize;
    // Stepping by NextOffset rather than 20 + CompressedSize skips any gap the soundness check
    // allowed between a block's data and the next header.
    at += header.NextOffset;
  }
}

void TZIDCompressedBLOBStream::UpdateDescriptor() {
  // With algorithm 0 there are no blocks, so BlockCount is left as the descriptor gave it.
  if (Compressed()) descriptor_.BlockCount = static_cast<int64_t>(blocks_.size());
  descriptor_.UncompressedSize = size_;
}

// The first byte after the chain, where the next new block goes; e.g. a last header at 1000 with
// NextOffset 20 + 300 gives 1320.
int64_t TZIDCompressedBLOBStream::EndOfBlocks() const {
  if (blocks_.empty()) return descriptor_.StartPosition;
  return blocks_.back().headerPosition + blocks_.back().header.NextOffset;
}

// Plain size 1000 with 250 compressed bytes gives 75.0; blocks that grew under compression make
// the result negative.
double TZIDCompressedBLOBStream::CompressionRatio() const {
  if (!Compressed() || size_ == 0) return 0.0;
  return (1.0 - static_cast<double>(compressedTotal_) / static_cast<double>(size_)) * 100.0;
}

// A one-block cache, so consecutive reads inside one block decompress it once; cachedBlock_ is
// cleared before decoding so that a throw midway never leaves a half-filled cachedData_ marked as
// valid.
const std::vector<uint8_t>& TZIDCompressedBLOBStream::BlockData(size_t i) {
  if (cachedBlock_ == static_cast<int64_t>(i)) return cachedData_;
  cachedBlock_ = -1;
  const Block& block = blocks_[i];
  const int64_t at = block.headerPosition + TZIDCompressedBlockHeader::kStoredSize;
  const int32_t c = block.header.CompressedSize;
  std::vector<uint8_t> packed(static_cast<size_t>(c));
  const int64_t read = underlying_.SetPosition(at) ? underlying_.Read(packed.data(), c) : 0;
  if (read != c)
    throw EZIDException(kNativeBlobStreamBlockRead,
                        "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
                        at, underlying_.Size(), c, read);
  // Counted before decompression, so failed attempts are included.
  ++blocksDecompressed_;
  if (!DecompressBuffer(descriptor_.CompressionAlgorithm, packed.data(), packed.size(),
                        static_cast<size_t>(block.header.UncompressedSize), cachedData_))
    throw EZIDException(kNativeDecompressBlockFailed,
                        "Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d",
                        int{descriptor_.CompressionAlgorithm}, c, int64_t{0});
  // DecompressBuffer may return more or fewer bytes than requested, so the length is checked
  // against the header before the CRC.
  if (static_cast<int64_t>(cachedData_.size()) != block.header.UncompressedSize)
    throw EZIDException(kNativeDecompressSizeMismatch,
                        "Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d",
                        static_cast<int64_t>(cachedData_.size()), block.header.UncompressedSize);
  const uint32_t crc = ZIDCrc32(cachedData_.data(), cachedData_.size());
  if (crc != block.header.Crc32)
    throw EZIDException(kNativeDecompressChecksumMismatch, "Decompress buffer failed. CheckSum = %d, Header.Crc32 = %d",
                        static_cast<int32_t>(crc), static_cast<int32_t>(block.header.Crc32));
  cachedBlock_ = static_cast<int64_t>(i);
  return cachedData_;
}

// count is clipped to the plain bytes left; with algorithm 0 the bytes are read straight from
// StartPosition + position_, and a short or negative underlying result is returned as it is, with
// the position moved only by a non-negative count.
int64_t TZIDCompressedBLOBStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || position_ >= size_) return 0;
  const int64_t n = std::min(count, size_ - position_);
  if (!Compressed()) {
    if (!underlying_.SetPosition(descriptor_.StartPosition + position_)) return 0;
    const int64_t read = underlying_.Read(buffer, n);
    position_ += std::max<int64_t>(read, 0);
    return read;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  const int64_t blockSize = descriptor_.BlockSize;
  int64_t done = 0;
  while (done < n) {
    // E.g. BlockSize 1000 and position 2500 give block 2, offset 500; a piece never crosses a
    // block boundary.
    const auto index = static_cast<size_t>(position_ / blockSize);
    const int64_t offset = position_ % blockSize;
    // BlockData runs before the memcpy below, so cachedData_ holds block index when it is copied
    // from.
    const int64_t available = index < blocks_.size() ? static_cast<int64_t>(BlockData(index).size()) - offset : 0;
    const int64_t piece = std::min(n - done, available);
    // A piece of 0 or less means the blocks hold fewer plain bytes than size_ claims, and that is
    // raised rather than returned as a short read.
    if (piece <= 0)
      throw EZIDException(kNativeBlobStreamShortRead, "Cannot read from stream. ReadSize = %d",
                          std::max<int64_t>(piece, 0));
    std::memcpy(out + done, cachedData_.data() + offset, static_cast<size_t>(piece));
    done += piece;
    position_ += piece;
  }
  return done;
}

// Writes the header and then the compressed bytes at headerPosition; callers only pass the last
// block or the end of the chain, so a rewritten block that grows covers no other block.
void TZIDCompressedBLOBStream::WriteBlock(size_t i, int64_t headerPosition, const uint8_t* plain, int32_t length) {
  std::vector<uint8_t> packed;
  if (!CompressBuffer(descriptor_.CompressionAlgorithm, descriptor_.CompressionMode, plain, static_cast<size_t>(length),
                      packed))
    throw EZIDException(kNativeCompressBlockFailed,
                        "Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, OutSize = %d",
                        int{descriptor_.CompressionAlgorithm}, int{descriptor_.CompressionMode}, length, int64_t{0});
  TZIDCompressedBlockHeader header;
  header.CompressedSize = static_cast<int32_t>(packed.size());
  header.UncompressedSize = length;
  header.Crc32 = ZIDCrc32(plain, static_cast<size_t>(length));
  // Blocks written here always end exactly where their header says, so a chain built by this
  // stream has no gaps.
  header.NextOffset = TZIDCompressedBlockHeader::kStoredSize + int64_t{header.CompressedSize};
  if (underlying_.Seek(headerPosition, soBeginning) != headerPosition)
    throw EZIDException(kNativeBlobStreamBlockSeek, "Cannot set stream position to %d. Position = %d, Size = %d",
                        headerPosition, underlying_.Position(), underlying_.Size());
  uint8_t bytes[TZIDCompressedBlockHeader::kStoredSize];
  header.Store(bytes);
  const int64_t wroteHeader = underlying_.Write(bytes, sizeof bytes);
  if (wroteHeader != static_cast<int64_t>(sizeof bytes))
    throw EZIDException(kNativeBlobStreamBlockHeaderWrite,
                        "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d",
                        headerPosition, underlying_.Size(), int64_t{TZIDCompressedBlockHeader::kStoredSize},
                        wroteHeader);
  const int64_t wroteData = underlying_.Write(packed.data(), static_cast<int64_t>(packed.size()));
  if (wroteData != static_cast<int64_t>(packed.size()))
    throw EZIDException(kNativeBlobStreamBlockDataWrite,
                        "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d",
                        headerPosition + TZIDCompressedBlockHeader::kStoredSize, underlying_.Size(),
                        static_cast<int64_t>(packed.size()), wroteData);
  // i equal to blocks_.size() appends; replacing first subtracts the old block's sizes so size_
  // and compressedTotal_ stay the sums over blocks_.
  if (i < blocks_.size()) {
    compressedTotal_ -= blocks_[i].header.CompressedSize;
    size_ -= blocks_[i].header.UncompressedSize;
    blocks_[i] = {header, headerPosition};
  } else {
    blocks_.push_back({header, headerPosition});
  }
  compressedTotal_ += header.CompressedSize;
  size_ += length;
  // Other blocks' plain bytes are unchanged, so the cache is dropped only when it holds block i.
  if (cachedBlock_ == static_cast<int64_t>(i)) cachedBlock_ = -1;
  UpdateDescriptor();
}

void TZIDCompressedBLOBStream::TrimUnderlying() {
  const int64_t end = EndOfBlocks();
  if (underlying_.Size() > end) underlying_.SetSize(end);
}

// E.g. BlockSize 1000, last block 700 bytes and count 1500: 300 bytes fill the last block,
// rewritten at its own position, and then new blocks of 1000 and 200 follow.
void TZIDCompressedBLOBStream::Append(const uint8_t* data, int64_t count) {
  const int64_t blockSize = descriptor_.BlockSize;
  if (!blocks_.empty() && blocks_.back().header.UncompressedSize < blockSize && count > 0) {
    // The partial last block is filled up and rewritten where it lies.
    const size_t last = blocks_.size() - 1;
    // Copied because bytes are added to it, while cachedData_ must stay the stored block's plain
    // form.
    std::vector<uint8_t> plain = BlockData(last);
    const int64_t take = std::min<int64_t>(count, blockSize - static_cast<int64_t>(plain.size()));
    plain.insert(plain.end(), data, data + take);
    WriteBlock(last, blocks_[last].headerPosition, plain.data(), static_cast<int32_t>(plain.size()));
    data += take;
    count -= take;
  }
  while (count > 0) {
    const int64_t piece = std::min<int64_t>(count, blockSize);
    WriteBlock(blocks_.size(), EndOfBlocks(), data, static_cast<int32_t>(piece));
    data += piece;
    count -= piece;
  }
  // A rewritten last block that compresses smaller leaves its old bytes past the new end, and
  // trimming removes them.
  TrimUnderlying();
}

int64_t TZIDCompressedBLOBStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (!Compressed()) {
    if (!underlying_.SetPosition(descriptor_.StartPosition + position_)) return 0;
    const int64_t written = underlying_.Write(buffer, count);
    position_ += std::max<int64_t>(written, 0);
    size_ = std::max(size_, position_);
    UpdateDescriptor();
    return written;
  }
  // Compressed values only grow at the end: a write before the end writes nothing and returns 0.
  if (position_ < size_) return 0;
  // A position past the end is first reached by zero-filling through SetSize, so the gap reads
  // back as zeros.
  if (position_ > size_) SetSize(position_);
  Append(static_cast<const uint8_t*>(buffer), count);
  // Every failure inside Append throws, so reaching here means all count bytes were stored.
  position_ = size_;
  return count;
}

// Only the logical position moves, and it may go past the end; a negative target returns -1 and
// keeps the old position, and any origin other than soBeginning or soCurrent counts from the end.
int64_t TZIDCompressedBLOBStream::Seek(int64_t offset, TZIDSeekOrigin origin) {
  const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? position_ : size_;
  if (base + offset < 0) return -1;
  position_ = base + offset;
  return position_;
}

// A negative size is treated as 0; with algorithm 0 the underlying stream is cut or grown to
// StartPosition + size, so anything stored after the value there is lost.
void TZIDCompressedBLOBStream::SetSize(int64_t size) {
  size = std::max<int64_t>(size, 0);
  if (!Compressed()) {
    underlying_.SetSize(descriptor_.StartPosition + size);
    size_ = size;
  } else if (size > size_) {
    const int64_t extension = size - size_;
    if (extension <= 0)
      throw EZIDException(kNativeBlobStreamBadExtension,
                          "Invalid extension size. NewSize = %d, UncompressedSize = %d, ExtensionSize = %d", size,
                          size_, extension);
    // The zero buffer is at most one block and is appended repeatedly; e.g. size_ 700, target
    // 2500, BlockSize 1000: the first 1000 fill the last block by 300 and start a new one with
    // 700, the next 800 fill that by 300 and add a block of 500.
    const std::vector<uint8_t> zeros(static_cast<size_t>(std::min<int64_t>(extension, descriptor_.BlockSize)), 0);
    while (size_ < size) Append(zeros.data(), std::min<int64_t>(size - size_, static_cast<int64_t>(zeros.size())));
  } else if (size < size_) {
    // Shrinking keeps the whole blocks below size, e.g. size 2300 with BlockSize 1000 keeps 2
    // blocks and saves the first 300 bytes of block 2, which is dropped with all after it and then
    // rewritten as the new last block.
    const int64_t blockSize = descriptor_.BlockSize;
    const auto keep = static_cast<size_t>(size / blockSize);
    const int64_t rest = size % blockSize;
    std::vector<uint8_t> tail;
    if (rest > 0) {
      // The tail is read before blocks are popped, since BlockData looks the block up in blocks_.
      const std::vector<uint8_t>* data = keep < blocks_.size() ? &BlockData(keep) : nullptr;
      if (!data || static_cast<int64_t>(data->size()) < rest)
        throw EZIDException(kNativeBlobStreamShortRead, "Cannot read from stream. ReadSize = %d", int64_t{0});
      tail.assign(data->begin(), data->begin() + rest);
    }
    while (blocks_.size() > keep) {
      compressedTotal_ -= blocks_.back().header.CompressedSize;
      size_ -= blocks_.back().header.UncompressedSize;
      blocks_.pop_back();
    }
    // The cached index may name a dropped block, or the one rewritten below, so the cache is
    // dropped.
    cachedBlock_ = -1;
    if (rest > 0) WriteBlock(keep, EndOfBlocks(), tail.data(), static_cast<int32_t>(rest));
    TrimUnderlying();
  }
  // A shrink can leave the position past the new end, so it is pulled back.
  position_ = std::min(position_, size_);
  UpdateDescriptor();
}

}  // namespace zid
