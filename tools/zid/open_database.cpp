// Opening a database file for a command.
#include "open_database.h"

#include "access/database.h"
#include "access/local_session.h"
#include "password_option.h"
#include "write_access.h"

namespace zid::tool {

void OpenDatabase(TZIDDatabase& db, const std::string& file, const std::string& command, bool readOnly) {
  db.SetDatabaseName("zid-" + command);
  db.SetDatabaseFileName(file);
  db.SetPassword(ZidPasswordFor(file));
  db.SetReadOnly(readOnly);
  db.SetSilentMode(true);
  if (!readOnly) {
    if (std::string refusal = WriteRefusal(file); !refusal.empty()) throw ZidRefusal(refusal);
  }
  db.Open();
  // The engine opens a file another process holds read-only: a command
  // that writes stops here, before it changed anything.
  if (!readOnly && db.EngineSession()->readOnly) {
    db.Close();
    throw ZidRefusal(InUseRefusal(file));
  }
}

}  // namespace zid::tool
