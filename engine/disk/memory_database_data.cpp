// The memory database: sessions, table list, commit and rollback.
#include "disk/memory_database_data.h"

#include <algorithm>

#include "common/exception.h"
#include "common/native_codes.h"
#include "disk/name_compare.h"

namespace zid {

namespace {
// The engine's own session, used for the table list's work: the constructor commits under it, and
// only a rollback under it reloads the table list.
constexpr SessionID kEngine = kSystemSessionID;
}  // namespace

// The name is compared after folding ASCII letters only, so "memory" and "Memory" both select this
// database, while a name with any other differing byte does not.
bool TZIDMemoryDatabaseData::IsMemoryDatabaseName(std::string_view name) {
  return SameNameIgnoringCase(name, kDatabaseName);
}

std::shared_ptr<TZIDMemoryDatabaseData> TZIDMemoryDatabaseData::Instance() {
  // Kept for the process: its tables outlive every connection.
  static const std::shared_ptr<TZIDMemoryDatabaseData> instance = std::make_shared<TZIDMemoryDatabaseData>();
  return instance;
}

// The header declares pages_ before tableList_, so tableList_ is built on a constructed manager.
// Creating the list and committing it under the engine session puts it in the store before any
// session attaches, which is what a later engine rollback reloads.
TZIDMemoryDatabaseData::TZIDMemoryDatabaseData(std::uint16_t pageSize) : pages_(pageSize), tableList_(pages_) {
  std::lock_guard lock(guard_);
  tableList_.Create();
  pages_.Commit(kEngine);
}

// A throw out of a destructor would end the process, so a failed close is dropped.
TZIDMemoryDatabaseData::~TZIDMemoryDatabaseData() {
  try {
    tableList_.Close();
  } catch (...) {}
}

void TZIDMemoryDatabaseData::ConnectSession(TZIDBaseSession& session) {
  std::lock_guard lock(guard_);
  if (static_cast<std::int32_t>(sessions_.size()) >= kMaxSessions)
    throw EZIDException(kNativeMemoryTooManyConnections, "Too many connections to the memory database");
  // This picks the lowest free ID by linear search: with sessions {0, 1, 3} attached, the loop
  // stops at 2. The size check above means a free ID is always found.
  SessionID id = 0;
  while (std::find(sessions_.begin(), sessions_.end(), id) != sessions_.end()) ++id;
  sessions_.push_back(id);
  session.sessionID = id;
  session.needsRepair = false;
  session.fileVersion = 0;
  session.multiUser = false;
  session.readOnly = false;
  session.maxConnections = kMaxSessions;
  session.pageSize = pages_.PageSize();
}

void TZIDMemoryDatabaseData::DisconnectSession(TZIDBaseSession& session) {
  std::lock_guard lock(guard_);
  const auto it = std::find(sessions_.begin(), sessions_.end(), session.sessionID);
  // A session that is not attached, for example one disconnected twice, changes nothing.
  if (it == sessions_.end()) return;
  // What the session left uncommitted goes with it.
  if (pages_.HasUncommittedPages(session.sessionID)) Rollback(session.sessionID);
  sessions_.erase(it);
  session.sessionID = kInvalidSessionID;
}

std::size_t TZIDMemoryDatabaseData::SessionCount() const {
  std::lock_guard lock(guard_);
  return sessions_.size();
}

std::vector<std::string> TZIDMemoryDatabaseData::ListTableNames() {
  std::lock_guard lock(guard_);
  return tableList_.ListNames();
}

void TZIDMemoryDatabaseData::AddTable(std::string_view name, ObjectID tableID, PageNo locksStart, PageNo countersStart,
                                      PageNo metadataStart) {
  std::lock_guard lock(guard_);
  tableList_.Add(name, tableID, locksStart, countersStart, metadataStart);
  // Each change to the list is saved at once, so the list's pages match it before any commit or
  // rollback.
  tableList_.Save();
}

TZIDTableListEntry TZIDMemoryDatabaseData::FindTable(std::string_view name) {
  std::lock_guard lock(guard_);
  return tableList_.Find(name);
}

void TZIDMemoryDatabaseData::DeleteTable(std::string_view name) {
  std::lock_guard lock(guard_);
  tableList_.Delete(name);
  tableList_.Save();
}

void TZIDMemoryDatabaseData::RenameTable(std::string_view oldName, std::string_view newName) {
  std::lock_guard lock(guard_);
  tableList_.Rename(oldName, newName);
  tableList_.Save();
}

bool TZIDMemoryDatabaseData::TableExists(std::string_view name) {
  std::lock_guard lock(guard_);
  return tableList_.Exists(name);
}

void TZIDMemoryDatabaseData::Commit(SessionID session) {
  std::lock_guard lock(guard_);
  // A commit has no flush and no log; it only moves pages, so it cannot fail on I/O.
  pages_.Commit(session);
}

void TZIDMemoryDatabaseData::Rollback(SessionID session) {
  std::lock_guard lock(guard_);
  pages_.Rollback(session);
  // The engine's own work may have changed the table list in memory.
  if (session == kEngine) tableList_.Load();
  if (rollbackHook_) rollbackHook_(session);
}

ObjectID TZIDMemoryDatabaseData::NextObjectID() {
  std::lock_guard lock(guard_);
  // IDs start at 1 and are never reused; the last one handed out is INT32_MAX - 1, and every call
  // after that throws.
  if (nextObjectID_ == INT32_MAX)
    throw EZIDException(kNativeMemoryObjectIdsExhausted, "Object identifiers of the memory database exhausted");
  return nextObjectID_++;
}

}  // namespace zid
