// TZIDMemoryDatabaseData: the process's memory database, the one data
// object that every engine session naming the database "MEMORY" (any
// letter case) attaches to. Its tables live in memory pages
// (memory_page_manager.h) for as long as the process runs, shared by every
// connection and dataset of the process as a file's tables are; its table
// list is the same internal file a database file keeps, in those pages.
// Each attached session gets a session ID of its own, so that sessions keep
// their uncommitted pages apart and roll back on their own.
//
// No file, no lock between processes, no flush, no log: a commit only moves
// the session's pages into the store. Every operation runs inside the
// database's access guard. Tables themselves are the table layer's, which
// hears of rollbacks through the rollback hook.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "disk/base_session.h"
#include "disk/memory_page_manager.h"
#include "disk/table_list_file.h"

namespace zid {

class TZIDMemoryDatabaseData {
 public:
  // The database name that selects it.
  static constexpr const char* kDatabaseName = "MEMORY";
  static bool IsMemoryDatabaseName(std::string_view name);
  // The process's one memory database, made at its first use.
  static std::shared_ptr<TZIDMemoryDatabaseData> Instance();

  explicit TZIDMemoryDatabaseData(std::uint16_t pageSize = kDefaultPageSize);
  ~TZIDMemoryDatabaseData();
  TZIDMemoryDatabaseData(const TZIDMemoryDatabaseData&) = delete;
  TZIDMemoryDatabaseData& operator=(const TZIDMemoryDatabaseData&) = delete;

  // Gives the session the lowest session ID no attached session has.
  void ConnectSession(TZIDBaseSession& session);
  void DisconnectSession(TZIDBaseSession& session);
  std::size_t SessionCount() const;

  std::vector<std::string> ListTableNames();
  void AddTable(std::string_view name, ObjectID tableID, PageNo locksStart, PageNo countersStart, PageNo metadataStart);
  TZIDTableListEntry FindTable(std::string_view name);
  void DeleteTable(std::string_view name);
  void RenameTable(std::string_view oldName, std::string_view newName);
  bool TableExists(std::string_view name);

  void Commit(SessionID session);
  void Rollback(SessionID session);
  ObjectID NextObjectID();
  std::int32_t MaxConnections() const { return kMaxSessions; }

  void SetRollbackHook(std::function<void(SessionID)> hook) { rollbackHook_ = std::move(hook); }
  std::recursive_mutex& AccessGuard() { return guard_; }
  TZIDMemoryPageManager& PageManager() { return pages_; }

 private:
  static constexpr std::int32_t kMaxSessions = 1 << 16;

  mutable std::recursive_mutex guard_;
  TZIDMemoryPageManager pages_;
  TZIDTableListFile tableList_;
  std::vector<SessionID> sessions_;
  ObjectID nextObjectID_ = 1;
  std::function<void(SessionID)> rollbackHook_;
};

}  // namespace zid
