// Reads the preamble through a read-only database file handle.
#include "disk/file_info.h"

#include <unistd.h>

#include <cstring>

#include "common/byte_order.h"
#include "common/exception.h"
#include "disk/database_file.h"

namespace zid {

TZIDDatabaseFileInfo ReadDatabaseFileInfo(const std::string& fileName) {
  TZIDDatabaseFile file;
  file.Open(fileName, kAccessReadOnly, kShareReadWrite);
  TZIDDatabaseFileInfo info;
  info.HeaderPosition = file.FindHeader();
  std::uint8_t bytes[kCryptoBlockSize];
  file.ReadAtStrict(bytes, 10464, info.HeaderPosition, kFileHeaderSize);
  info.Header = TZIDFileHeader::Decode(bytes);
  if (std::memcmp(info.Header.Signature.data(), kZIDSignature, kSignatureSize) != 0) {
    std::string found = info.Header.SignatureText();
    throw EZIDException(10470, "Invalid file format. Found signature: '%s', expected: '%s'",
                        found.substr(0, found.find('\0')), kZIDSignature);
  }
  std::int64_t cryptoAt = info.HeaderPosition + info.Header.HeaderSize;
  file.ReadAtStrict(bytes, 30439, cryptoAt, kCryptoBlockSize);
  info.CryptoBlock = TZIDCryptoBlock::Decode(bytes);
  std::int64_t lockAt = cryptoAt + kCryptoBlockSize;
  file.ReadAtStrict(bytes, 30439, lockAt, 2);
  info.LockAreaSize = LoadLE<std::uint16_t>(bytes);
  file.ReadAtStrict(bytes, 30400, lockAt + info.LockAreaSize, kNextObjectIDSize);
  info.NextObjectID = LoadLE<std::int32_t>(bytes);
  file.Close();
  return info;
}

TZIDRedoLogInfo ReadRedoLogInfo(const std::string& fileName) {
  const TZIDDatabaseFileInfo file = ReadDatabaseFileInfo(fileName);
  TZIDRedoLogInfo info;
  const std::string path = TZIDRedoLog::PathFor(fileName);
  info.present = ::access(path.c_str(), F_OK) == 0;
  if (!info.present) return info;
  TZIDLogGeometry geometry;
  geometry.pageSize = file.Header.PageSize;
  geometry.headerPosition = file.HeaderPosition;
  geometry.pageAreaStart = file.HeaderPosition + file.Header.HeaderSize + kCryptoBlockSize + file.LockAreaSize +
                           kNextObjectIDSize;
  const TZIDLogOwner owner{file.Header.Identity, file.Header.LogRun, file.Header.ChangeCount,
                           file.Header.TotalPageCount};
  TZIDRedoLog::ReadCommitted(path, geometry, &info.records, nullptr, &owner, &info.scan);
  return info;
}

}  // namespace zid
