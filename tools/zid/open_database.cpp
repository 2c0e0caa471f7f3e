// Opening a database file for a command.
#include "open_database.h"

#include "access/database.h"
#include "password_option.h"

namespace zid::tool {

void OpenDatabase(TZIDDatabase& db, const std::string& file, const std::string& command, bool readOnly) {
  db.SetDatabaseName("zid-" + command);
  db.SetDatabaseFileName(file);
  db.SetPassword(ZidPassword().password);
  db.SetReadOnly(readOnly);
  db.SetSilentMode(true);
  db.Open();
}

}  // namespace zid::tool
