// The table locks file: positions of lock bytes and record fields.
#include "disk/table_locks_file.h"

#include <algorithm>

#include "common/exception.h"
#include "common/native_codes.h"

namespace zid {

TZIDTableLocksFile::TZIDTableLocksFile(TZIDDiskPageManager& pages)
    : TZIDInternalDBDirectAccessFile(pages, kTableLocksPage) {}

PageNo TZIDTableLocksFile::CreateFor(std::int32_t maxConnections) {
  const PageNo start = Create(maxConnections * kBytesPerConnection);
  connections_ = maxConnections;
  return start;
}

void TZIDTableLocksFile::Open(PageNo start) {
  TZIDInternalDBDirectAccessFile::Open(start);
  // N comes from the stored size, as for the sessions file: a one-page file
  // reports a whole page of content, and N taken from that would differ
  // from the N its creator used.
  connections_ = std::max(std::min(GetSize(), Size()), 0) / kBytesPerConnection;
}

RecordID TZIDTableLocksFile::ReadRecordID(SessionID session) {
  std::uint8_t bytes[RecordID::kStoredSize] = {};
  if (Read(bytes, RecordID::kStoredSize, RecordIDPosition(session)) != RecordID::kStoredSize)
    throw EZIDException(kNativeInternalFileSeekPastEnd, "Seek position bigger then file size. FileSize=%d. Position=%d",
                        Size(), RecordIDPosition(session));
  return RecordID::Load(bytes);
}

void TZIDTableLocksFile::WriteRecordID(SessionID session, const RecordID& record) {
  std::uint8_t bytes[RecordID::kStoredSize];
  record.Store(bytes);
  Write(bytes, RecordID::kStoredSize, RecordIDPosition(session));
}

}  // namespace zid
