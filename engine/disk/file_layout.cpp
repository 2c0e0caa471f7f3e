// Encoding of the file header, the encryption check block and the fresh
// page header.
#include "disk/file_layout.h"

#include <cstring>
#include <random>

#include "common/byte_order.h"

namespace zid {

TZIDFileHeader TZIDFileHeader::Fresh(std::uint16_t pageSize, std::uint16_t pagesPerExtent, bool encrypted) {
  TZIDFileHeader h;
  std::memcpy(h.Signature.data(), kZIDSignature, kSignatureSize);
  h.HeaderSize = kFileHeaderSize;
  h.Version = kZIDVersion;
  h.PageSize = pageSize;
  h.PagesPerExtent = pagesPerExtent;
  h.TotalPageCount = 0;
  h.LastUsedPageNo = -1;
  h.ChangeCount = 0;
  h.CloseState = kCloseStateConsistent;
  // Any nonzero byte reads as encrypted (IsEncrypted); 255 is simply what a fresh header writes.
  h.Encrypted = encrypted ? 255 : 0;
  // A new random identity ties every redo log written later to this one file.
  h.Identity = NewDatabaseIdentity();
  return h;
}

std::uint64_t NewDatabaseIdentity() {
  std::random_device device;
  std::uint64_t identity = 0;
  while (identity == 0) identity = (std::uint64_t{device()} << 32) ^ device();
  return identity;
}

TZIDFileHeader TZIDFileHeader::Decode(const std::uint8_t* b) {
  TZIDFileHeader h;
  std::memcpy(h.Signature.data(), b, kSignatureSize);
  // Fields are little-endian at fixed offsets with no padding. For example, the 8-byte Version at
  // 18 ends at 26, where PageSize begins, and bytes 42 and 43 are single bytes.
  h.HeaderSize = LoadLE<std::uint16_t>(b + 16);
  h.Version = LoadLE<double>(b + 18);
  h.PageSize = LoadLE<std::uint16_t>(b + 26);
  h.PagesPerExtent = LoadLE<std::uint16_t>(b + 28);
  h.TotalPageCount = LoadLE<std::int32_t>(b + 30);
  h.LastUsedPageNo = LoadLE<std::int32_t>(b + 34);
  h.ChangeCount = LoadLE<std::int32_t>(b + 38);
  h.CloseState = b[42];
  h.Encrypted = b[43];
  h.Identity = LoadLE<std::uint64_t>(b + kIdentityOffset);
  h.LogRun = LoadLE<std::uint64_t>(b + kLogRunOffset);
  return h;
}

void TZIDFileHeader::Encode(std::uint8_t* b) const {
  // Zeroing first keeps the reserved bytes after LogRun (60 to 75) at zero. LogRun is 8 bytes at
  // 52.
  std::memset(b, 0, kFileHeaderSize);
  std::memcpy(b, Signature.data(), kSignatureSize);
  StoreLE(b + 16, HeaderSize);
  StoreLE(b + 18, Version);
  StoreLE(b + 26, PageSize);
  StoreLE(b + 28, PagesPerExtent);
  StoreLE(b + 30, TotalPageCount);
  StoreLE(b + 34, LastUsedPageNo);
  StoreLE(b + 38, ChangeCount);
  b[42] = CloseState;
  b[43] = Encrypted;
  StoreLE(b + kIdentityOffset, Identity);
  StoreLE(b + kLogRunOffset, LogRun);
}

TZIDCryptoBlock TZIDCryptoBlock::Decode(const std::uint8_t* b) {
  TZIDCryptoBlock c;
  // Byte 3 is skipped. The check data fills 4 to 259 and the CRC 260 to 263; the remaining bytes
  // up to 280 are not read.
  c.CryptoBlockSize = LoadLE<std::uint16_t>(b);
  c.CryptoAlgorithm = b[2];
  std::memcpy(c.PasswordCheckData.data(), b + 4, 256);
  c.PasswordCheckCRC = LoadLE<std::uint32_t>(b + 260);
  return c;
}

void TZIDCryptoBlock::Encode(std::uint8_t* b) const {
  // Zeroing first keeps byte 3 and bytes 264 to 279 at zero.
  std::memset(b, 0, kCryptoBlockSize);
  StoreLE(b, CryptoBlockSize);
  b[2] = CryptoAlgorithm;
  std::memcpy(b + 4, PasswordCheckData.data(), 256);
  StoreLE(b + 260, PasswordCheckCRC);
}

void WriteFreshPageHeader(std::uint8_t* page) {
  // Zeroing all 40 bytes leaves DataCRC at 14, the cipher byte at 20 and the unassigned gaps at 0
  // before the fixed fields are set.
  std::memset(page, 0, kPageHeaderSize);
  // Only 4 bytes are copied, so the string's terminating null is not written into the page.
  std::memcpy(page + page_header::kSignature, kPageSignature, 4);
  StoreLE<std::int32_t>(page + page_header::kPageVersion, 0);
  StoreLE<std::uint16_t>(page + page_header::kPageType, kUnknownPage);
  StoreLE<std::int32_t>(page + page_header::kLinkPageNo, -1);
  StoreLE<std::int32_t>(page + page_header::kOwnerTableID, -1);
  StoreLE<std::int32_t>(page + page_header::kReserved26, -1);
}

std::int32_t NextPageVersion(std::int32_t v) {
  // Versions outside the stored range (a freed or unreadable page) start
  // over at 0 like a wrapped one.
  if (v < 0 || v >= kMaxPageVersion) return 0;
  // For example, kMaxPageVersion - 1 becomes kMaxPageVersion, and the next write after that
  // returns 0. kFreedPageVersion and -1 also restart at 0.
  return v + 1;
}

}  // namespace zid
