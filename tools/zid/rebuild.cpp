// Reading a file's own settings for a rebuild, and running it.
#include "rebuild.h"

#include "access/database.h"
#include "progress.h"
#include "write_access.h"

namespace zid::tool {

TZIDRebuildSettings ReadRebuildSettings(const std::string& file, const std::string& password) {
  // The rebuild makes FILE.tmp beside the file and renames it over it.
  if (std::string refusal = WriteRefusal(file); !refusal.empty()) throw ZidRefusal(refusal);
  TZIDRebuildSettings settings;
  settings.fileName = file;
  settings.password = password;
  TZIDDatabase db("zid");
  db.SetDatabaseName("zid-rebuild-settings");
  db.SetDatabaseFileName(file);
  db.SetPassword(password);
  db.SetReadOnly(true);
  db.SetSilentMode(true);
  db.Open();
  settings.pageSize = db.PageSize();
  settings.pagesPerExtent = db.PagesPerExtent();
  settings.cipherCode = db.CipherCode();
  settings.maxConnections = db.MaxConnections();
  db.Close();
  return settings;
}

std::string RebuildShowingProgress(const TZIDRebuildSettings& settings, const std::string& label) {
  ProgressBar progress(label);
  const std::string stopped = ZIDRebuildDatabaseFile(settings, [&](int percent) {
    progress.Update(percent);
    return true;
  });
  // The engine's words for a file another process has open; ours name it.
  if (stopped == "Database is in use and cannot be rebuilt") return InUseRefusal(settings.fileName);
  return stopped;
}

}  // namespace zid::tool
