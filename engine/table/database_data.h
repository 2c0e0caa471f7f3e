// TZIDDatabaseData: the table side of one open database in a process. It
// keeps the open table data objects (one per table, shared by every cursor
// that has the table open), finds them by name, and hands the table layer
// what it needs of the database below: the access guard, the page manager,
// object identifiers, the table list and commit and rollback. After a
// session's rollback every open table re-reads its counters. The database
// file, its sessions and locks are the disk layer's
// (disk/disk_database_data.h).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "disk/disk_database_data.h"
#include "disk/disk_page_manager.h"

namespace zid {

class TZIDDiskTableData;

class TZIDDatabaseData {
 public:
  explicit TZIDDatabaseData(TZIDDiskDatabaseData& disk);
  ~TZIDDatabaseData();
  TZIDDatabaseData(const TZIDDatabaseData&) = delete;
  TZIDDatabaseData& operator=(const TZIDDatabaseData&) = delete;

  // The database's recursive lock; every table operation runs inside it.
  std::recursive_mutex& AccessGuard() { return disk_.AccessGuard(); }
  TZIDDiskDatabaseData& Disk() { return disk_; }
  TZIDDiskPageManager& PageManager() { return disk_.PageManager(); }
  bool MultiUser() const { return disk_.MultiUser(); }

  std::vector<std::string> ListTableNames() { return disk_.ListTableNames(); }
  bool TableExists(std::string_view name) { return disk_.TableExists(name); }

  // The open table data object of a name (letter case ignored), or null.
  TZIDDiskTableData* FindTableData(std::string_view name);
  TZIDDiskTableData& FindOrCreateTableData(std::string_view name);
  // Forgets a table data object no cursor has open any more.
  void FreeTableData(TZIDDiskTableData& table);

  ObjectID NextObjectID() { return disk_.NextObjectID(); }
  void Commit(SessionID session) { disk_.Commit(session, false); }
  // Before a session's transaction commits: every open table writes what
  // it left for the commit (its counters).
  void BeforeCommit(SessionID session);
  // Rolls the session's pages back, then lets every open table catch up.
  void Rollback(SessionID session);

 private:
  void AfterRollback(SessionID session);

  TZIDDiskDatabaseData& disk_;
  std::vector<std::unique_ptr<TZIDDiskTableData>> tables_;
};

}  // namespace zid
