// The process's registry of table sides, keyed by database data object.
#include "access/table_databases.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "access/local_session.h"

namespace zid {

namespace {
struct Entry {
  std::weak_ptr<TZIDDiskDatabaseData> disk;
  std::weak_ptr<TZIDDatabaseData> tables;
};
std::mutex registryGuard;
std::vector<Entry> registry;
}  // namespace

std::shared_ptr<TZIDDatabaseData> ZIDTableDatabase(TZIDLocalSession& session) {
  if (std::shared_ptr<TZIDMemoryDatabaseData> memory = session.SharedMemoryDatabase()) {
    // The memory database and its table side live for the process.
    static const std::shared_ptr<TZIDDatabaseData> tables = std::make_shared<TZIDDatabaseData>(*memory);
    return tables;
  }
  std::shared_ptr<TZIDDiskDatabaseData> disk = session.SharedDatabase();
  if (!disk) session.Database();  // raises the engine's error for a session not connected
  std::lock_guard<std::mutex> lock(registryGuard);
  std::erase_if(registry, [](const Entry& e) { return e.disk.expired() || e.tables.expired(); });
  for (const Entry& e : registry)
    if (e.disk.lock() == disk)
      if (auto tables = e.tables.lock()) return tables;
  auto tables = std::make_shared<TZIDDatabaseData>(*disk);
  registry.push_back(Entry{disk, tables});
  return tables;
}

}  // namespace zid
