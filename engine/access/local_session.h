// TZIDLocalSession: the engine session a connection object creates when it
// connects. It carries the connection's options down to the disk engine,
// attaches to the process's one data object of the database file (creating
// it for the first session), and holds the session ID, the transaction flag
// and the last-value store that the cursors and tables of the connection
// work with. Prompts and retries belong to the connection (database.h).
#pragma once

#include <memory>
#include <string>

#include "disk/base_session.h"
#include "disk/disk_database_data.h"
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
  bool IsConnected() const { return data_ != nullptr; }

  TZIDDiskDatabaseData& Database() const;
  std::shared_ptr<TZIDDiskDatabaseData> SharedDatabase() const { return data_; }

  // The last value of every sequence this session drew from (autoinc
  // fields); multi-user once connected that way.
  TZIDSessionLastValues lastValues;

  // Transactions of this session (the caller checks the flag first).
  void StartTransaction();
  void Commit();
  void Rollback();

 private:
  std::shared_ptr<TZIDDiskDatabaseData> data_;
};

}  // namespace zid
