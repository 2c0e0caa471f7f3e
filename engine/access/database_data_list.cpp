// The process-wide list of open databases.
#include "access/database_data_list.h"

#include <algorithm>
#include <filesystem>

#include "disk/name_compare.h"

namespace zid {

TZIDDatabaseDataList& TZIDDatabaseDataList::Instance() {
  static TZIDDatabaseDataList list;
  return list;
}

std::shared_ptr<TZIDDiskDatabaseData> TZIDDatabaseDataList::Find(const std::string& fileName,
                                                                 const std::string& sessionName) {
  std::lock_guard lock(guard_);
  // The file name is compared exactly, so callers pass the ZIDDatabaseFilePath form; the session
  // name is compared without letter case.
  for (const auto& data : list_)
    if (data->FileName() == fileName && SameNameIgnoringCase(data->SessionName(), sessionName)) return data;
  return nullptr;
}

bool TZIDDatabaseDataList::IsFileOpen(const std::string& fileName) {
  std::lock_guard lock(guard_);
  // Any session name matches here, so one object of the file under another session name is enough.
  return std::any_of(list_.begin(), list_.end(), [&](const auto& data) { return data->FileName() == fileName; });
}

void TZIDDatabaseDataList::Add(std::shared_ptr<TZIDDiskDatabaseData> data) {
  std::lock_guard lock(guard_);
  list_.push_back(std::move(data));
}

void TZIDDatabaseDataList::Remove(const TZIDDiskDatabaseData* data) {
  std::lock_guard lock(guard_);
  // Matches by address; erasing drops only the list's reference, so the object lives on while any
  // session still holds its shared pointer.
  std::erase_if(list_, [&](const auto& d) { return d.get() == data; });
}

std::size_t TZIDDatabaseDataList::Count() {
  std::lock_guard lock(guard_);
  return list_.size();
}

std::string ZIDDatabaseFilePath(const std::string& fileName) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Example: "Fila.zid" with working directory /data gives /data/Fila.zid. If absolute fails the
  // name comes back unchanged; if weakly_canonical fails the absolute path is only lexically
  // normalised.
  fs::path path = fs::absolute(fs::path(fileName), ec);
  if (ec) return fileName;
  fs::path normal = fs::weakly_canonical(path, ec);
  return (ec ? path.lexically_normal() : normal).string();
}

}  // namespace zid
