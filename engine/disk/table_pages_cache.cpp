// Per-session lock counts, stamps and current-table stacks.
#include "disk/table_pages_cache.h"

#include <algorithm>

namespace zid {

// Sessions are stored at index session + 2, and the vector grows on demand: session 3 lands at
// index 5, resizing to 6 entries if needed. Any session below -2 is clamped to index 0.
TZIDDTPCSessionInfo& TZIDDiskTablePagesCacheManager::Session(SessionID session) {
  std::size_t i = static_cast<std::size_t>(std::max(session + 2, 0));
  if (i >= sessions_.size()) sessions_.resize(i + 1);
  return sessions_[i];
}

// Unlike Session, this only looks and never creates a slot. Sessions below kSystemSessionID, or
// beyond the vector, give null.
const TZIDDTPCSessionInfo* TZIDDiskTablePagesCacheManager::FindSession(SessionID session) const {
  if (session < kSystemSessionID) return nullptr;
  std::size_t i = static_cast<std::size_t>(session + 2);
  return i < sessions_.size() ? &sessions_[i] : nullptr;
}

// Linear search of the session's tables. An unknown tableID is appended with zero counts, so
// callers always get an entry.
TZIDDTPCTableInfo& TZIDDiskTablePagesCacheManager::Table(SessionID session, std::int32_t tableID) {
  auto& tables = Session(session).Tables;
  for (auto& t : tables)
    if (t.TableID == tableID) return t;
  tables.push_back(TZIDDTPCTableInfo{tableID});
  return tables.back();
}

const TZIDDTPCTableInfo* TZIDDiskTablePagesCacheManager::FindTable(SessionID session, std::int32_t tableID) const {
  const TZIDDTPCSessionInfo* info = FindSession(session);
  if (!info) return nullptr;
  for (const auto& t : info->Tables)
    if (t.TableID == tableID) return &t;
  return nullptr;
}

// The stamp is forgotten only once both counts are zero. A table still under either kind of lock
// keeps its stamp.
void TZIDDiskTablePagesCacheManager::ForgetIfUnlocked(TZIDDTPCTableInfo& info) {
  if (info.ReadLockCount == 0 && info.CommitLockCount == 0) {
    info.StampKnown = false;
    info.Stamp = -1;
  }
}

void TZIDDiskTablePagesCacheManager::AddReadLock(SessionID session, std::int32_t tableID) {
  ++Table(session, tableID).ReadLockCount;
}

void TZIDDiskTablePagesCacheManager::ReleaseReadLock(SessionID session, std::int32_t tableID) {
  auto& t = Table(session, tableID);
  // Extra releases leave the count at zero instead of wrapping.
  if (t.ReadLockCount > 0) --t.ReadLockCount;
  ForgetIfUnlocked(t);
}

void TZIDDiskTablePagesCacheManager::AddCommitLock(SessionID session, std::int32_t tableID) {
  ++Table(session, tableID).CommitLockCount;
}

void TZIDDiskTablePagesCacheManager::ReleaseCommitLock(SessionID session, std::int32_t tableID) {
  auto& t = Table(session, tableID);
  if (t.CommitLockCount > 0) --t.CommitLockCount;
  ForgetIfUnlocked(t);
}

void TZIDDiskTablePagesCacheManager::SetStamp(SessionID session, std::int32_t tableID, std::int32_t stamp) {
  auto& t = Table(session, tableID);
  // A stamp read while no lock is counted says nothing about later reads
  // (others may change the table at any moment) and, once known, would be
  // kept through the next lock: cached pages would pass as current.
  if (t.StampKnown || (t.ReadLockCount == 0 && t.CommitLockCount == 0)) return;
  t.StampKnown = true;
  t.Stamp = stamp;
}

bool TZIDDiskTablePagesCacheManager::IsStampKnown(SessionID session, std::int32_t tableID) const {
  const TZIDDTPCTableInfo* t = FindTable(session, tableID);
  return t && t->StampKnown;
}

void TZIDDiskTablePagesCacheManager::PushCurrentTable(SessionID session, std::int32_t tableID) {
  Session(session).CurrentTables.push_back(tableID);
}

void TZIDDiskTablePagesCacheManager::RemoveCurrentTable(SessionID session, std::int32_t tableID) {
  auto& stack = Session(session).CurrentTables;
  // Searching from the back removes only the most recent push: [4, 7, 4] minus 4 gives [4, 7].
  // std::next(it).base() is the forward iterator to that element.
  auto it = std::find(stack.rbegin(), stack.rend(), tableID);
  if (it != stack.rend()) stack.erase(std::next(it).base());
}

// Only the top of the stack counts. A false result leaves *stamp unchanged.
bool TZIDDiskTablePagesCacheManager::CurrentTableStamp(SessionID session, std::int32_t* stamp) const {
  const TZIDDTPCSessionInfo* info = FindSession(session);
  if (!info || info->CurrentTables.empty()) return false;
  const TZIDDTPCTableInfo* t = FindTable(session, info->CurrentTables.back());
  if (!t || (t->ReadLockCount == 0 && t->CommitLockCount == 0) || !t->StampKnown) return false;
  *stamp = t->Stamp;
  return true;
}

}  // namespace zid
