// Reading a file's own settings for a rebuild.
#include "rebuild_settings.h"

#include "access/database.h"

namespace zid::tool {

// Opens the file read-only and silently just to read the page size, pages per extent, cipher code
// and connection limit the rebuild keeps; the password goes with them so the rebuild can open the
// file.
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

}  // namespace zid::tool
