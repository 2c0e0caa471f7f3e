// TZIDTableLocksFile: a table's direct-access locks file (page type 7) of
// 12 * N bytes, N being the number of connections when the table was made.
// Byte k * N + s is the lock of kind k (0..4) held by session s, byte
// 5 * N + s session s's record-lock byte, and the six bytes at 6 * N + 6 * s
// the RecordID that session s has locked. This file owns the positions; the
// lock rules are the lock manager's (table_lock_manager.h).
#pragma once

#include <cstdint>

#include "common/types.h"
#include "disk/internal_file.h"
#include "disk/record_id.h"

namespace zid {

class TZIDTableLocksFile : public TZIDInternalDBDirectAccessFile {
 public:
  static constexpr std::int32_t kBytesPerConnection = 12;

  explicit TZIDTableLocksFile(TZIDDiskPageManager& pages);

  // A new locks file for maxConnections sessions (session -2).
  PageNo CreateFor(std::int32_t maxConnections);
  // Opens the file; N is its stored size div 12.
  void Open(PageNo start) override;

  std::int32_t Connections() const { return connections_; }
  // The table key of its locks: the start page.
  PageNo Key() const { return StartPageNo(); }

  std::int32_t KindPosition(int kind, SessionID session) const { return kind * connections_ + session; }
  std::int32_t RecordLockPosition(SessionID session) const { return 5 * connections_ + session; }
  std::int32_t RecordIDPosition(SessionID session) const { return 6 * connections_ + 6 * session; }

  RecordID ReadRecordID(SessionID session);
  void WriteRecordID(SessionID session, const RecordID& record);

 private:
  std::int32_t connections_ = 0;
};

}  // namespace zid
