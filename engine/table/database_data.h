// TZIDDatabaseData: the table side of one open database in a process. It
// keeps the open table data objects (one per table, shared by every cursor
// that has the table open), finds them by name, and hands the table layer
// what it needs of the database below: the access guard, the page manager,
// object identifiers, the table list and commit and rollback. After a
// session's rollback every open table re-reads its counters.
//
// The database below is a database file (disk/disk_database_data.h: its
// file, sessions and locks) or the process's memory database
// (disk/memory_database_data.h). Tables of both are the same table data
// objects over the same page structures; only a database file has locks
// between processes and a file underneath (DiskPageManager()).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "disk/disk_database_data.h"
#include "disk/disk_page_manager.h"
#include "disk/memory_database_data.h"

namespace zid {

class TZIDDiskTableData;

class TZIDDatabaseData {
 public:
  explicit TZIDDatabaseData(TZIDDiskDatabaseData& disk);
  explicit TZIDDatabaseData(TZIDMemoryDatabaseData& memory);
  ~TZIDDatabaseData();
  TZIDDatabaseData(const TZIDDatabaseData&) = delete;
  TZIDDatabaseData& operator=(const TZIDDatabaseData&) = delete;

  // The database's recursive lock; every table operation runs inside it.
  std::recursive_mutex& AccessGuard() { return guard_; }
  bool InMemory() const { return memory_ != nullptr; }
  // The database file below; "Pointer is nil" for the memory database.
  TZIDDiskDatabaseData& Disk();
  TZIDPageManager& PageManager();
  // The file's page manager, or null for the memory database.
  TZIDDiskPageManager* DiskPageManager() { return disk_ ? &disk_->PageManager() : nullptr; }
  bool MultiUser() const { return disk_ && disk_->MultiUser(); }
  std::int32_t MaxConnections() const;

  // The table list.
  std::vector<std::string> ListTableNames();
  bool TableExists(std::string_view name);
  TZIDTableListEntry FindTable(std::string_view name);
  void AddTable(std::string_view name, ObjectID tableID, PageNo locksStart, PageNo countersStart, PageNo metadataStart);
  void DeleteTable(std::string_view name);
  void RenameTable(std::string_view oldName, std::string_view newName);
  // The tables lock of a database file (20210, 20211); nothing in memory,
  // where the access guard alone serialises the table list.
  void LockTables();
  void UnlockTables();

  // The open table data object of a name (letter case ignored), or null.
  TZIDDiskTableData* FindTableData(std::string_view name);
  TZIDDiskTableData& FindOrCreateTableData(std::string_view name);
  // Forgets a table data object no cursor has open any more.
  void FreeTableData(TZIDDiskTableData& table);

  ObjectID NextObjectID();
  void Commit(SessionID session);
  // After a commit that changed pages: cursors of the process's other
  // sessions took their positions and counts in the view before it, and
  // every open table's change count steps so that they are not used again.
  void AfterCommit();
  // Before a session's transaction commits: every open table writes what
  // it left for the commit (its counters).
  void BeforeCommit(SessionID session);
  // Rolls the session's pages back, then lets every open table catch up.
  void Rollback(SessionID session);
  // A statement's savepoint inside the session's transaction
  // (page_manager.h). The open tables first write what they keep for the
  // commit (their counters), so the pages alone say where the transaction
  // stood; after RollbackStatement every open table catches up as after a
  // rollback. EndStatement keeps the statement's work.
  void BeginStatement(SessionID session);
  void EndStatement(SessionID session) noexcept;
  void RollbackStatement(SessionID session);

 private:
  void AfterRollback(SessionID session);

  TZIDDiskDatabaseData* disk_ = nullptr;
  TZIDMemoryDatabaseData* memory_ = nullptr;
  std::recursive_mutex& guard_;
  std::vector<std::unique_ptr<TZIDDiskTableData>> tables_;
};

}  // namespace zid
