// `zid create-queue FILE`: a new database file holding the station's queue
// table "Fila" (its fields: table/queue_table_fields.h); with
// `--password TEXT [--cipher NAME|CODE]` the file is encrypted.
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "command.h"
#include "disk/base_session.h"
#include "disk/disk_database_data.h"
#include "password_option.h"
#include "table/database_data.h"
#include "table/disk_table_data.h"
#include "table/queue_table_fields.h"

namespace zid::tool {
namespace {

// Without --cipher the code is 0; the password is empty when none was given.
TZIDDiskDatabaseSettings SettingsFor(const std::string& file, bool readOnly) {
  TZIDDiskDatabaseSettings settings;
  settings.fileName = file;
  settings.readOnly = readOnly;
  settings.password = ZidPassword().password;
  settings.cipherCode = ZidPassword().cipher.value_or(0);
  return settings;
}

// One database opened single-user for the length of a command.
class Connection {
 public:
  // disk_ is declared first, so it exists before the session connects to it and before the table
  // data is built on it.
  Connection(const std::string& file, bool readOnly) : disk_(SettingsFor(file, readOnly)) {
    session_.readOnly = readOnly;
    disk_.ConnectSession(session_);
    tables_ = std::make_unique<TZIDDatabaseData>(disk_);
  }
  ~Connection() {
    // The tables go before the session is disconnected; a failing disconnect is swallowed, since a
    // destructor may run while another exception unwinds.
    tables_.reset();
    try {
      disk_.DisconnectSession(session_);
    } catch (...) {}
  }
  TZIDDatabaseData& Tables() { return *tables_; }
  TZIDBaseSession& Session() { return session_; }

 private:
  TZIDDiskDatabaseData disk_;
  TZIDBaseSession session_;
  std::unique_ptr<TZIDDatabaseData> tables_;
};

int CreateQueue(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1) {
    err << "usage: zid create-queue FILE\n";
    return 2;
  }
  const std::string& file = args[0];
  // A cipher only applies to an encrypted file, so it is refused without a password.
  if (ZidPassword().cipher && ZidPassword().password.empty()) {
    err << "zid create-queue: --cipher needs --password\n";
    return 2;
  }
  // Checked first, so the cleanup below removes a file this command made, not one that was already
  // there.
  if (std::filesystem::exists(file)) {
    err << "Error: " << file << " already exists\n";
    return 1;
  }
  return RunReportingErrors(err, [&] {
    try {
      // The creating object is a temporary, released before Connection opens the same file.
      TZIDDiskDatabaseData(SettingsFor(file, false)).CreateDatabase();
      Connection db(file, false);
      TZIDFieldDefs fields;
      AddQueueTableFields(fields);
      db.Tables().FindOrCreateTableData(kQueueTableName).CreateTable(fields, TZIDIndexDefs{}, TZIDConstraintDefs{});
    } catch (...) {
      // Any failure removes the half-made file, ignoring removal errors, and rethrows for
      // RunReportingErrors to report.
      std::error_code ec;
      std::filesystem::remove(file, ec);
      throw;
    }
    out << "created " << file << " with table Fila\n";
    return 0;
  });
}

const ZidCommandRegistrar kCreateQueue({"create-queue", "create-queue FILE [--password TEXT [--cipher NAME|CODE]]",
                                        "create a database with the station's queue table Fila", &CreateQueue});

}  // namespace
}  // namespace zid::tool
