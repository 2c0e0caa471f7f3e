// Reads the preamble through a read-only database file handle, and the redo
// log beside it under the lock every commit and checkpoint takes.
#include "disk/file_info.h"

#include <unistd.h>

#include <cstring>

#include "common/byte_order.h"
#include "common/exception.h"
#include "common/native_codes.h"
#include "disk/database_file.h"

namespace zid {
namespace {

void ReadFileHeader(TZIDDatabaseFile& file, TZIDDatabaseFileInfo& info) {
  std::uint8_t bytes[kFileHeaderSize];
  file.ReadAtStrict(bytes, kNativeHeaderRead, info.HeaderPosition, kFileHeaderSize);
  info.Header = TZIDFileHeader::Decode(bytes);
}

// The preamble of an open file.
TZIDDatabaseFileInfo ReadPreamble(TZIDDatabaseFile& file) {
  TZIDDatabaseFileInfo info;
  info.HeaderPosition = file.FindHeader();
  ReadFileHeader(file, info);
  if (std::memcmp(info.Header.Signature.data(), kZIDSignature, kSignatureSize) != 0) {
    std::string found = info.Header.SignatureText();
    throw EZIDException(kNativeBadSignature, "Invalid file format. Found signature: '%s', expected: '%s'",
                        found.substr(0, found.find('\0')), kZIDSignature);
  }
  std::uint8_t bytes[kCryptoBlockSize];
  const std::int64_t cryptoAt = info.HeaderPosition + info.Header.HeaderSize;
  file.ReadAtStrict(bytes, kNativePreambleRead, cryptoAt, kCryptoBlockSize);
  info.CryptoBlock = TZIDCryptoBlock::Decode(bytes);
  const std::int64_t lockAt = cryptoAt + kCryptoBlockSize;
  file.ReadAtStrict(bytes, kNativePreambleRead, lockAt, 2);
  info.LockAreaSize = LoadLE<std::uint16_t>(bytes);
  file.ReadAtStrict(bytes, kNativeObjectIdRead, lockAt + info.LockAreaSize, kNextObjectIDSize);
  info.NextObjectID = LoadLE<std::int32_t>(bytes);
  return info;
}

}  // namespace

TZIDDatabaseFileInfo ReadDatabaseFileInfo(const std::string& fileName) {
  TZIDDatabaseFile file;
  file.Open(fileName, kAccessReadOnly, kShareReadWrite);
  TZIDDatabaseFileInfo info = ReadPreamble(file);
  file.Close();
  return info;
}

TZIDRedoLogInfo ReadRedoLogInfo(const std::string& fileName) {
  TZIDDatabaseFile file;
  file.Open(fileName, kAccessReadOnly, kShareReadWrite);
  TZIDDatabaseFileInfo preamble = ReadPreamble(file);
  // The file header and the log are one view only while no commit, no
  // checkpoint and no close of another process runs between the two
  // readings (a checkpoint empties the log after its header went in place,
  // and the log would then seem to lead to a ChangeCount the file is past).
  // Every one of them holds the commit lock, then the allocation lock, on
  // the file while it changes either; so does a reader's snapshot.
  const std::int64_t lockArea = preamble.HeaderPosition + preamble.Header.HeaderSize + kCryptoBlockSize;
  if (!file.LockBytesWithRetry(lockArea + kCommitLockByte))
    throw EZIDException(kNativeDatabaseLocked, "Database is locked");
  TZIDByteLockGuard commitLock(file, lockArea + kCommitLockByte);
  if (!file.LockBytesWithRetry(lockArea + kAllocationLockByte))
    throw EZIDException(kNativeDatabaseLocked, "Database is locked");
  TZIDByteLockGuard allocationLock(file, lockArea + kAllocationLockByte);
  ReadFileHeader(file, preamble);

  TZIDRedoLogInfo info;
  const std::string path = TZIDRedoLog::PathFor(fileName);
  info.present = ::access(path.c_str(), F_OK) == 0;
  if (!info.present) return info;
  TZIDLogGeometry geometry;
  geometry.pageSize = preamble.Header.PageSize;
  geometry.headerPosition = preamble.HeaderPosition;
  geometry.pageAreaStart = lockArea + preamble.LockAreaSize + kNextObjectIDSize;
  const TZIDLogOwner owner{preamble.Header.Identity, preamble.Header.LogRun, preamble.Header.ChangeCount,
                           preamble.Header.TotalPageCount};
  TZIDRedoLog::ReadCommitted(path, geometry, &info.records, nullptr, &owner, &info.scan);
  return info;
}

}  // namespace zid
