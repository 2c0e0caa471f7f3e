// The process-wide list of open database data objects. Every engine session
// that names a database file finds here the one TZIDDiskDatabaseData of
// that file (and, in multi-user mode, of its session name), or creates it;
// the object leaves the list, and closes, when its last session disconnects.
// The list has its own guard; what a database does with its sessions is the
// database's business (disk/disk_database_data.h).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "disk/disk_database_data.h"

namespace zid {

class TZIDDatabaseDataList {
 public:
  static TZIDDatabaseDataList& Instance();

  std::recursive_mutex& Guard() { return guard_; }
  // The open object of fileName (an absolute path) and sessionName, or null.
  std::shared_ptr<TZIDDiskDatabaseData> Find(const std::string& fileName, const std::string& sessionName);
  // Is any object of fileName open, whatever its session name?
  bool IsFileOpen(const std::string& fileName);
  void Add(std::shared_ptr<TZIDDiskDatabaseData> data);
  void Remove(const TZIDDiskDatabaseData* data);
  std::size_t Count();

 private:
  TZIDDatabaseDataList() = default;

  std::recursive_mutex guard_;
  std::vector<std::shared_ptr<TZIDDiskDatabaseData>> list_;
};

// The absolute, normalised form of a database file name; a name without a
// directory is taken relative to the working directory.
std::string ZIDDatabaseFilePath(const std::string& fileName);

}  // namespace zid
