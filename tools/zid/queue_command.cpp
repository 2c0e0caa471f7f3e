// `zid create-queue FILE`: a new database file holding the station's queue
// table "Fila", its 25 fields as STRING fields in the order of the record
// line, each long enough for the values the site's stations send; with
// `--password TEXT [--cipher NAME|CODE]` the file is encrypted.
// `zid schema FILE TABLE`: each field of a table, one a line: name, type
// name and size, separated by tabs.
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "command.h"
#include "password_option.h"
#include "disk/base_session.h"
#include "disk/disk_database_data.h"
#include "table/base_cursor.h"
#include "table/database_data.h"
#include "table/disk_table_data.h"
#include "table/field_types.h"

namespace zid::tool {
namespace {

struct QueueField {
  const char* name;
  int32_t length;
};

// Dates are dd-MM-yyyy (10), times HH:mm:ss (8); markers hold "Sim"/"Nao".
constexpr QueueField kQueueFields[] = {
    {"DataEnt", 10},      {"HoraEnt", 8},       {"Matricula", 15},    {"Tipo", 30},
    {"Produto", 40},      {"Origem", 40},       {"Basc1", 5},         {"DataEntBasc1", 10},
    {"HoraEntBasc1", 8},  {"DataSaiBasc1", 10}, {"HoraSaiBasc1", 8},  {"Vostr", 5},
    {"DataEntVostr", 10}, {"HoraEntVostr", 8},  {"DataSaiVostr", 10}, {"HoraSaiVostr", 8},
    {"Basc2", 5},         {"DataEntBasc2", 10}, {"HoraEntBasc2", 8},  {"DataSaiBasc2", 10},
    {"HoraSaiBasc2", 8},  {"Cont", 20},         {"DataSaida", 10},    {"HoraSaida", 8},
    {"Posicao", 15},
};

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
  Connection(const std::string& file, bool readOnly) : disk_(SettingsFor(file, readOnly)) {
    session_.readOnly = readOnly;
    disk_.ConnectSession(session_);
    tables_ = std::make_unique<TZIDDatabaseData>(disk_);
  }
  ~Connection() {
    tables_.reset();
    try {
      disk_.DisconnectSession(session_);
    } catch (...) {
    }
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
  if (ZidPassword().cipher && ZidPassword().password.empty()) {
    err << "zid create-queue: --cipher needs --password\n";
    return 2;
  }
  if (std::filesystem::exists(file)) {
    err << "Error: " << file << " already exists\n";
    return 1;
  }
  return RunReportingErrors(err, [&] {
    try {
      TZIDDiskDatabaseData(SettingsFor(file, false)).CreateDatabase();
      Connection db(file, false);
      TZIDFieldDefs fields;
      for (const QueueField& q : kQueueFields) {
        TZIDFieldDef& f = fields.InternalAddCreated();
        f.Name = q.name;
        f.SetType(kDtString, q.length);
      }
      db.Tables().FindOrCreateTableData("Fila").CreateTable(fields, TZIDIndexDefs{}, TZIDConstraintDefs{});
    } catch (...) {
      std::error_code ec;
      std::filesystem::remove(file, ec);
      throw;
    }
    out << "created " << file << " with table Fila\n";
    return 0;
  });
}

int Schema(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 2) {
    err << "usage: zid schema FILE TABLE\n";
    return 2;
  }
  return RunReportingErrors(err, [&] {
    Connection db(args[0], true);
    TZIDDiskTableData& table = db.Tables().FindOrCreateTableData(args[1]);
    TZIDBaseCursor cursor;
    cursor.Session = &db.Session();
    table.OpenTable(cursor);
    const TZIDFieldDefs& fields = table.FieldManager()->FieldDefs();
    for (int i = 0; i < fields.Count(); ++i)
      out << fields[i].Name << "\t" << DataTypeName(fields[i].DataType()) << "\t" << fields[i].Size() << "\n";
    table.CloseTable(cursor);
    return 0;
  });
}

const ZidCommandRegistrar kCreateQueue({"create-queue", "create-queue FILE [--password TEXT [--cipher NAME|CODE]]",
                                        "create a database with the station's queue table Fila", &CreateQueue});
const ZidCommandRegistrar kSchema({"schema", "schema FILE TABLE", "list a table's fields: name, type, size",
                                   &Schema});

}  // namespace
}  // namespace zid::tool
