// Reading a file's own settings for a rebuild, and running it.
#include "rebuild.h"

#include "access/database.h"
#include "progress.h"

namespace zid::tool {

TZIDRebuildSettings ReadRebuildSettings(const std::string& file, const std::string& password) {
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
  return ZIDRebuildDatabaseFile(settings, [&](int percent) {
    progress.Update(percent);
    return true;
  });
}

}  // namespace zid::tool
