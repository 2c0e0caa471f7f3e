// TZIDDiskTablePagesCacheManager: the table page-cache registry of a
// multi-user database. Per session it counts the read and commit locks the
// table layer holds on each table, remembers the table's change stamp while
// a lock is held, and keeps a stack of current tables. The page manager
// asks it whether a cached page is known current for the session; the
// table layer keeps it up to date.
#pragma once

#include <cstdint>
#include <vector>

#include "common/types.h"

namespace zid {

struct TZIDDTPCTableInfo {
  std::int32_t TableID = 0;
  std::int32_t ReadLockCount = 0;
  std::int32_t CommitLockCount = 0;
  bool StampKnown = false;
  std::int32_t Stamp = -1;
};

struct TZIDDTPCSessionInfo {
  std::vector<TZIDDTPCTableInfo> Tables;
  std::vector<std::int32_t> CurrentTables;  // stack, top at the back
};

class TZIDDiskTablePagesCacheManager {
 public:
  void AddReadLock(SessionID session, std::int32_t tableID);
  void ReleaseReadLock(SessionID session, std::int32_t tableID);
  void AddCommitLock(SessionID session, std::int32_t tableID);
  void ReleaseCommitLock(SessionID session, std::int32_t tableID);
  // Records the stamp unless one is known already or the session holds no
  // counted lock on the table.
  void SetStamp(SessionID session, std::int32_t tableID, std::int32_t stamp);
  bool IsStampKnown(SessionID session, std::int32_t tableID) const;
  void PushCurrentTable(SessionID session, std::int32_t tableID);
  // Removes the most recent occurrence of tableID from the stack.
  void RemoveCurrentTable(SessionID session, std::int32_t tableID);

  // The stamp of the session's current table when the session holds a read
  // or commit lock on it and its stamp is known.
  bool CurrentTableStamp(SessionID session, std::int32_t* stamp) const;

  const TZIDDTPCTableInfo* FindTable(SessionID session, std::int32_t tableID) const;

 private:
  TZIDDTPCSessionInfo& Session(SessionID session);
  const TZIDDTPCSessionInfo* FindSession(SessionID session) const;
  TZIDDTPCTableInfo& Table(SessionID session, std::int32_t tableID);
  static void ForgetIfUnlocked(TZIDDTPCTableInfo& info);

  std::vector<TZIDDTPCSessionInfo> sessions_;  // index = session ID + 2
};

}  // namespace zid
