// Byte layout of a database file: the preamble (file header, encryption
// check block, lock area, NextObjectID counter) and the 40-byte header that
// starts every page. Encoding and decoding only; reading and writing the
// bytes is database_file.h's job, deciding what they mean the page and
// free-space managers'.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/types.h"

namespace zid {

inline constexpr char kZIDSignature[] = "DUD0IVIDIVUDOVOD";
inline constexpr int kSignatureSize = 16;
inline constexpr std::uint16_t kFileHeaderSize = 76;
inline constexpr std::uint16_t kCryptoBlockSize = 280;
inline constexpr std::uint16_t kLockAreaSize = 20;
inline constexpr int kNextObjectIDSize = 4;
inline constexpr double kZIDVersion = 5.18;
// Files older than this need a repair before use.
inline constexpr double kMinSoundVersion = 2.99;

// Standard offsets from the header position.
inline constexpr std::int64_t kCryptoBlockOffset = kFileHeaderSize;                       // 76
inline constexpr std::int64_t kLockAreaOffset = kCryptoBlockOffset + kCryptoBlockSize;    // 356
inline constexpr std::int64_t kNextObjectIDOffset = kLockAreaOffset + kLockAreaSize;      // 376
inline constexpr std::int64_t kPageAreaOffset = kNextObjectIDOffset + kNextObjectIDSize;  // 380

// Bytes of the lock area used as byte-range locks between processes.
inline constexpr int kTablesLockByte = 3;
inline constexpr int kAllocationLockByte = 4;
// Held while a commit or a recovery writes committed bytes in place, and by
// a reader that must see one committed state (taken before byte 4).
inline constexpr int kCommitLockByte = 5;
// Held by a single-user writer from open to close: its commits may wait in
// the redo log, not yet in place, so no other process may replay or empty
// that log (a multi-user writer would do both at its open and close).
inline constexpr int kSoleWriterLockByte = 6;
// Shared by every multi-user writer from open to close, far past anything
// the file holds: an opener that finds nobody sharing it knows no other
// process has the file open (after a crash or a power loss, say), and that
// the log's records may be the only whole copy of what was written in place.
inline constexpr std::int64_t kOpenerMarkPosition = (std::int64_t{1} << 62) - 1;

inline constexpr std::uint8_t kCloseStateConsistent = 2;
inline constexpr std::uint8_t kCloseStateCommitting = 1;

inline constexpr int kChangeCountOffset = 38;  // in the file header
inline constexpr int kTotalPageCountOffset = 30;
inline constexpr int kIdentityOffset = 44;
inline constexpr int kLogRunOffset = 52;

inline constexpr std::uint16_t kDefaultPageSize = 4096;
inline constexpr std::uint16_t kDefaultPagesPerExtent = 8;

// The 76-byte file header.
struct TZIDFileHeader {
  std::array<char, kSignatureSize> Signature{};
  std::uint16_t HeaderSize = 0;
  double Version = 0;
  std::uint16_t PageSize = 0;
  std::uint16_t PagesPerExtent = 0;
  std::int32_t TotalPageCount = 0;
  std::int32_t LastUsedPageNo = 0;
  std::int32_t ChangeCount = 0;
  std::uint8_t CloseState = 0;
  std::uint8_t Encrypted = 0;
  // The first 8 of the 32 reserved bytes (offset 44): a random number that
  // names this database, so that a redo log is never replayed into another
  // file (redo_log.h). 0 in a file that has none; other readers of the
  // format never read it, and a writer that does not know it writes zeros
  // there, which only turns the check off.
  std::uint64_t Identity = 0;
  // The next 8 reserved bytes (offset 52): the run of the redo log whose
  // record last wrote this header (redo_log.h); 0 in a file that has none.
  std::uint64_t LogRun = 0;

  // A header as the engine writes it for a new file (a new identity).
  static TZIDFileHeader Fresh(std::uint16_t pageSize, std::uint16_t pagesPerExtent, bool encrypted);
  static TZIDFileHeader Decode(const std::uint8_t* bytes);  // kFileHeaderSize bytes
  void Encode(std::uint8_t* bytes) const;  // kFileHeaderSize bytes, reserved zero but Identity and LogRun

  std::string SignatureText() const { return std::string(Signature.data(), Signature.size()); }
  bool IsEncrypted() const { return Encrypted != 0; }
};

// The 280-byte encryption check block.
struct TZIDCryptoBlock {
  std::uint16_t CryptoBlockSize = kCryptoBlockSize;
  std::uint8_t CryptoAlgorithm = 0;
  std::array<std::uint8_t, 256> PasswordCheckData{};
  std::uint32_t PasswordCheckCRC = 0;

  static TZIDCryptoBlock Decode(const std::uint8_t* bytes);  // kCryptoBlockSize bytes
  void Encode(std::uint8_t* bytes) const;
};

// The page header at the start of every page.
inline constexpr std::uint16_t kPageHeaderSize = 40;
namespace page_header {
inline constexpr int kSignature = 0;      // "ZIDP"
inline constexpr int kPageVersion = 4;    // int32
inline constexpr int kPageType = 8;       // uint16
inline constexpr int kLinkPageNo = 10;    // int32
inline constexpr int kDataCRC = 14;       // uint32
inline constexpr int kPageCipher = 20;    // uint8
inline constexpr int kOwnerTableID = 22;  // int32
inline constexpr int kReserved26 = 26;    // int32, -1
}  // namespace page_header

inline constexpr char kPageSignature[] = "ZIDP";

// Page versions: stored versions stay in 0..kMaxPageVersion; a write that
// reaches kPageVersionWrap wraps to 0. kFreedPageVersion marks a freed page
// on disk and, in memory, a page whose read failed.
inline constexpr std::int32_t kMaxPageVersion = 2147483644;
inline constexpr std::int32_t kPageVersionWrap = 2147483645;
inline constexpr std::int32_t kFreedPageVersion = 2147483647;
// New pages start with a random version below this.
inline constexpr std::int32_t kInitialPageVersionRange = 1073741823;

// Writes the header of a fresh page buffer: "ZIDP", version 0, type 0,
// link -1, owner -1, the rest as the layout fixes it.
void WriteFreshPageHeader(std::uint8_t* page);

// A new database identity (TZIDFileHeader::Identity), never 0.
std::uint64_t NewDatabaseIdentity();

// The version that follows v on a write.
std::int32_t NextPageVersion(std::int32_t v);

}  // namespace zid
