// TZIDLocalSession: the engine session a connection object creates when it
// connects. It carries the connection's options down to the disk engine,
// attaches to the process's one data object of the database file (creating
// it for the first session) - or, for the database name "MEMORY" (any
// letter case), to the process's memory database - and holds the session ID, the transaction flag
// and the last-value store that the cursors and tables of the connection
// work with. Prompts and retries belong to the connection (database.h).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "disk/base_session.h"
#include "disk/disk_database_data.h"
#include "disk/memory_database_data.h"
#include "table/session_last_values.h"

namespace zid {

class TZIDLocalSession : public TZIDBaseSession {
 public:
  TZIDLocalSession() = default;
  ~TZIDLocalSession() override;
  TZIDLocalSession(const TZIDLocalSession&) = delete;
  TZIDLocalSession& operator=(const TZIDLocalSession&) = delete;

  // Finds or creates the data object of fileName and attaches to it. A
  // password that differs from the one the open database already holds:
  // 20298 "Database password is invalid.".
  void Connect();
  // Detaches; a data object left without sessions leaves the list and closes.
  void Disconnect();
  bool IsConnected() const { return data_ != nullptr || memory_ != nullptr; }
  // Attached to the memory database rather than to a file.
  bool InMemory() const { return memory_ != nullptr; }

  // The database file's data object ("Pointer is nil" while not connected
  // to a file).
  TZIDDiskDatabaseData& Database() const;
  std::shared_ptr<TZIDDiskDatabaseData> SharedDatabase() const { return data_; }
  // The memory database's, or null.
  std::shared_ptr<TZIDMemoryDatabaseData> SharedMemoryDatabase() const { return memory_; }

  // What either database answers.
  std::recursive_mutex& AccessGuard() const;
  std::vector<std::string> ListTableNames() const;
  bool TableExists(const std::string& name) const;
  bool HasUncommittedPages() const;

  // The last value of every sequence this session drew from (autoinc
  // fields); multi-user once connected that way.
  TZIDSessionLastValues lastValues;

  // Transactions of this session (the caller checks the flag first).
  void StartTransaction();
  void Commit();
  void Rollback();
  // One statement inside the transaction, undone exactly (records at their
  // IDs, indexes, BLOBs, counters) by RollbackStatement while the
  // transaction goes on; EndStatement keeps it.
  void BeginStatement();
  void EndStatement() noexcept;
  void RollbackStatement();

 private:
  std::shared_ptr<TZIDDiskDatabaseData> data_;
  std::shared_ptr<TZIDMemoryDatabaseData> memory_;
};

}  // namespace zid
