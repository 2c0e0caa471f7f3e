// Rebuilding a database file through a ".tmp" copy.
#include "access/database_rebuild.h"

#include <filesystem>
#include <mutex>

#include "access/database_data_list.h"
#include "access/local_session.h"
#include "access/table_copy.h"
#include "common/exception.h"
#include "disk/database_file.h"
#include "disk/disk_database_data.h"
#include "disk/disk_page_manager.h"
#include "disk/file_info.h"
#include "disk/file_names.h"
#include "disk/free_space.h"
#include "disk/redo_log.h"

namespace zid {
namespace {

std::mutex& CopyLock() {
  static std::mutex lock;
  return lock;
}

TZIDTableCopyFunction& CopySlot() {
  static TZIDTableCopyFunction copy;
  return copy;
}

TZIDTableCopyFunction CurrentCopy() {
  std::lock_guard lock(CopyLock());
  // Without one installed, the access layer's own table copy.
  return CopySlot() ? CopySlot()
                    : TZIDTableCopyFunction([](TZIDLocalSession& source, TZIDLocalSession& target,
                                               const std::string& name) { ZIDCopyTable(source, target, name); });
}

// Switches the free-space manager's ownership override on for the copy and
// off again on every path.
class OwnershipOverride {
 public:
  explicit OwnershipOverride(TZIDLocalSession& session) : pages_(session.Database().PageManager()) {
    pages_.FreeSpace().SetOwnershipOverride(true);
  }
  ~OwnershipOverride() {
    if (pages_.IsOpen()) pages_.FreeSpace().SetOwnershipOverride(false);
  }
  OwnershipOverride(const OwnershipOverride&) = delete;
  OwnershipOverride& operator=(const OwnershipOverride&) = delete;

 private:
  TZIDDiskPageManager& pages_;
};

constexpr char kInUse[] = "Database is in use and cannot be rebuilt";

void ConfigureSession(TZIDLocalSession& session, const std::string& fileName, const TZIDRebuildSettings& settings,
                      bool exclusive) {
  session.fileName = fileName;
  session.password = settings.password;
  session.cipherCode = settings.cipherCode;
  session.pageSize = settings.pageSize;
  session.pagesPerExtent = settings.pagesPerExtent;
  session.maxConnections = settings.maxConnections;
  session.exclusive = exclusive;
  session.multiUser = false;
}

// The settings the copy is made with: the file's own, or the new password
// and cipher of a re-key.
TZIDRebuildSettings TargetOf(const TZIDRebuildSettings& settings) {
  TZIDRebuildSettings target = settings;
  target.password = settings.newPassword.value_or(settings.password);
  target.cipherCode = settings.newCipherCode.value_or(settings.cipherCode);
  return target;
}

// Copies every table; "" or the reason it stopped.
std::string CopyTables(const TZIDRebuildSettings& settings, const std::string& tmpName,
                       const std::function<bool(int)>& progress) {
  TZIDLocalSession source;
  ConfigureSession(source, settings.fileName, settings, true);
  source.Connect();
  // An exclusive open that came out read-only found the file open in
  // another process: replacing it would leave that process writing to a
  // file nobody opens again.
  if (source.readOnly) return kInUse;
  OwnershipOverride ownership(source);
  TZIDLocalSession target;
  ConfigureSession(target, tmpName, TargetOf(settings), true);
  target.Connect();

  const std::vector<std::string> tables = source.Database().ListTableNames();
  const TZIDTableCopyFunction copy = CurrentCopy();
  if (!tables.empty() && !copy) return "Tables cannot be copied: no table copy is available";
  if (progress && !progress(0)) return "Operation aborted";
  for (std::size_t i = 0; i < tables.size(); ++i) {
    copy(source, target, tables[i]);
    if (progress && !progress(int((i + 1) * 100 / tables.size()))) return "Operation aborted";
  }
  return {};
}

// The copy is encrypted exactly when the old file is (unless a re-key names
// a new password, TargetOf): an unencrypted file
// opens whatever password is given, and its rebuild must not encipher the
// copy with that password.
TZIDRebuildSettings KeepEncryptionOfTheFile(TZIDRebuildSettings settings) {
  try {
    if (!ReadDatabaseFileInfo(settings.fileName).Header.IsEncrypted()) settings.password.clear();
  } catch (const EZIDException&) {
    // An unreadable preamble fails the copy's own open, with its own error.
  }
  return settings;
}

}  // namespace

std::string ZIDRebuildRefusal(const std::string& fileName) {
  if (TZIDDatabaseDataList::Instance().IsFileOpen(ZIDDatabaseFilePath(fileName)) ||
      TZIDDatabaseFile::OpenElsewhere(fileName))
    return kInUse;
  return {};
}

void ZIDSetTableCopyFunction(TZIDTableCopyFunction copy) {
  std::lock_guard lock(CopyLock());
  CopySlot() = std::move(copy);
}

std::string ZIDRebuildFileName(const std::string& fileName) { return fileName + ".tmp"; }

std::string ZIDRebuildDatabaseFile(const TZIDRebuildSettings& requested, const std::function<bool(int)>& progress) {
  namespace fs = std::filesystem;
  const TZIDRebuildSettings settings = KeepEncryptionOfTheFile(requested);
  // A file another connection or process still has open cannot be
  // replaced under it.
  if (std::string refusal = ZIDRebuildRefusal(settings.fileName); !refusal.empty()) return refusal;
  const std::string tmpName = ZIDRebuildFileName(settings.fileName);
  {
    TZIDDiskDatabaseSettings created;
    created.fileName = tmpName;
    created.maxConnections = settings.maxConnections;
    created.password = TargetOf(settings).password;
    created.cipherCode = TargetOf(settings).cipherCode;
    created.pageSize = settings.pageSize;
    created.pagesPerExtent = settings.pagesPerExtent;
    TZIDDiskDatabaseData(created).CreateDatabase();
  }

  std::string error;
  try {
    error = CopyTables(settings, tmpName, progress);
  } catch (const std::exception& e) {
    error = e.what();
    if (error.empty()) error = "Unknown error";
  } catch (...) {
    error = "Unknown error";
  }
  std::error_code ec;
  if (!error.empty()) {
    fs::remove(tmpName, ec);
    fs::remove(TZIDRedoLog::PathFor(tmpName), ec);
    return error;
  }
  // Both files were closed, which checkpointed them: their logs hold
  // nothing, and none may stay beside the wrong file. The copy is on the
  // disk before its name replaces the old file's, and the logs' removal
  // before that: a power loss leaves the old file or the whole copy, never
  // a log beside the file it does not belong to.
  ZIDFlushFileNamed(tmpName);
  ZIDRemoveFile(TZIDRedoLog::PathFor(tmpName));
  ZIDRemoveFile(TZIDRedoLog::PathFor(settings.fileName));
  ZIDFlushDirectoryOf(settings.fileName);
  ZIDRenameFile(tmpName, settings.fileName);  // replaces the old file
  ZIDFlushDirectoryOf(settings.fileName);
  return {};
}

}  // namespace zid
