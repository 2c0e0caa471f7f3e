// A database file built for a test, and sessions attached to it through
// TZIDDiskDatabaseData as the session layer attaches them.
#pragma once

#include <memory>
#include <string>

#include "disk/base_session.h"
#include "disk/disk_database_data.h"
#include "support/temp_dir.h"

namespace zid::test {

inline TZIDDiskDatabaseSettings SettingsFor(const std::string& file, std::int32_t maxConnections) {
  TZIDDiskDatabaseSettings settings;
  settings.fileName = file;
  settings.maxConnections = maxConnections;
  return settings;
}

// One process's open database with its sessions.
struct OpenDatabase {
  explicit OpenDatabase(const std::string& file)
      : data(std::make_unique<TZIDDiskDatabaseData>(SettingsFor(file, 500))) {}

  // Connects a new session in the given mode.
  TZIDBaseSession& Connect(bool multiUser, bool exclusive = false) {
    auto session = std::make_unique<TZIDBaseSession>();
    session->multiUser = multiUser;
    session->exclusive = exclusive;
    data->ConnectSession(*session);
    sessions.push_back(std::move(session));
    return *sessions.back();
  }
  void Disconnect(TZIDBaseSession& session) { data->DisconnectSession(session); }

  std::unique_ptr<TZIDDiskDatabaseData> data;
  std::vector<std::unique_ptr<TZIDBaseSession>> sessions;
};

inline void CreateDatabaseFile(const std::string& file, std::int32_t maxConnections) {
  TZIDDiskDatabaseData(SettingsFor(file, maxConnections)).CreateDatabase();
}

}  // namespace zid::test
