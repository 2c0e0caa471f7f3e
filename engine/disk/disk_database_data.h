// TZIDDiskDatabaseData: one open database file inside a process. Every
// session of the process that names the file shares this object; it opens
// the file for the first session and closes it when the last one leaves,
// gives each session its session ID (a slot byte of the active sessions file
// in multi-user mode, 0 in single-user mode), and owns the page manager, the
// system directory, the sessions file, the table list and the table lock
// manager. Each operation runs inside the database's access guard.
//
// It also builds a new database file (system directory at page 2, sessions
// file, table list). Tables themselves, and the list of open table data
// objects, belong to the table layer, which hears of rollbacks through the
// rollback hook.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "disk/active_sessions_file.h"
#include "disk/base_session.h"
#include "disk/system_directory.h"
#include "disk/table_list_file.h"
#include "disk/table_lock_manager.h"

namespace zid {

class TZIDDiskPageManager;

struct TZIDDiskDatabaseSettings {
  std::string fileName;
  bool readOnly = false;
  std::int32_t maxConnections = kDefaultMaxConnections;
  std::string password;
  std::uint8_t cipherCode = 0;
  std::uint16_t pageSize = kDefaultPageSize;
  std::uint16_t pagesPerExtent = kDefaultPagesPerExtent;
  std::string sessionName;
};

class TZIDDiskDatabaseData {
 public:
  // Attempts and pause of the standard retry of byte locks.
  static constexpr int kStandardAttempts = 4500;
  static constexpr int kStandardPauseMs = 20;

  explicit TZIDDiskDatabaseData(TZIDDiskDatabaseSettings settings);
  ~TZIDDiskDatabaseData();
  TZIDDiskDatabaseData(const TZIDDiskDatabaseData&) = delete;
  TZIDDiskDatabaseData& operator=(const TZIDDiskDatabaseData&) = delete;

  // Builds a new database file with its internal files and closes it again.
  void CreateDatabase();

  // Attaches session: opens the file for the first one, gives it its
  // session ID, and reports needsRepair and the file's version.
  void ConnectSession(TZIDBaseSession& session);
  // Detaches session; the last one closes the file.
  void DisconnectSession(TZIDBaseSession& session);
  bool Unused() const;
  bool IsOpen() const;

  std::vector<std::string> ListTableNames();
  // The table list's records in order, reloaded from the file (for checks).
  std::vector<TZIDTableListEntry> ListTableEntries();
  // Writes the session's pages under the commit marker. Single-user: the
  // file is then flushed unless the session switched that off; multi-user:
  // flushed when `flush` is set and the session has not switched it off.
  void Commit(SessionID session, bool flush);
  void Rollback(SessionID session);
  void Flush();
  ObjectID NextObjectID();
  // The database's tables lock, held while tables are created, opened,
  // deleted or renamed: 20210 / 20211.
  void LockTables();
  void UnlockTables();
  void TruncateFreeTail();

  // The table list, in memory (add, delete and rename save it).
  void AddTable(std::string_view name, ObjectID tableID, PageNo locksStart, PageNo countersStart, PageNo metadataStart);
  TZIDTableListEntry FindTable(std::string_view name);
  void DeleteTable(std::string_view name);
  void RenameTable(std::string_view oldName, std::string_view newName);
  bool TableExists(std::string_view name);

  // The table layer's hook, called after a session's pages were rolled back.
  void SetRollbackHook(std::function<void(SessionID)> hook) { rollbackHook_ = std::move(hook); }
  const std::function<void(SessionID)>& RollbackHook() const { return rollbackHook_; }

  std::recursive_mutex& AccessGuard() { return guard_; }
  TZIDDiskPageManager& PageManager();
  TZIDDatabaseTableLockManager& LockManager();
  TZIDActiveSessionsFile& SessionsFile();
  // Calls visit with every page of the database's own internal files: the
  // system directory, the table list and the active sessions file.
  void ForEachInternalPage(const std::function<void(PageNo)>& visit);

  const TZIDDiskDatabaseSettings& Settings() const { return settings_; }
  const std::string& FileName() const { return settings_.fileName; }
  const std::string& SessionName() const { return settings_.sessionName; }
  bool MultiUser() const { return multiUser_; }
  bool ReadOnly() const { return readOnly_; }
  bool Exclusive() const { return exclusive_; }
  std::int32_t MaxConnections() const { return settings_.maxConnections; }
  bool HoldsSingleUserLock() const { return holdsSingleUserLock_; }
  bool IsEncrypted() const;
  std::size_t SessionCount() const;

 private:
  void OpenFile(TZIDBaseSession& first);
  void OpenInternalFiles();
  void CloseAll();
  SessionID TakeSessionSlot();
  bool TakeSingleUserLock();
  void ReleaseSessionSlot(SessionID id);
  void ReleaseSingleUserLock();
  TZIDTableListFile& TableList(int nilCode);
  // Whether a commit of this session ID flushes: a connected session's own
  // setting; the engine's work (no session of that ID) flushes when any
  // connected session wants it, or when none is connected.
  bool SessionFlushes(SessionID session) const;

  TZIDDiskDatabaseSettings settings_;
  mutable std::recursive_mutex guard_;
  std::unique_ptr<TZIDDiskPageManager> pages_;
  std::unique_ptr<TZIDSystemDirectory> directory_;
  std::unique_ptr<TZIDActiveSessionsFile> sessionsFile_;
  std::unique_ptr<TZIDTableListFile> tableList_;
  std::unique_ptr<TZIDDatabaseTableLockManager> lockManager_;
  std::vector<TZIDBaseSession*> sessions_;
  std::function<void(SessionID)> rollbackHook_;
  bool multiUser_ = false;
  bool readOnly_ = false;
  bool exclusive_ = false;
  bool holdsSingleUserLock_ = false;
};

}  // namespace zid
