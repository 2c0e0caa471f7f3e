// `zid dump FILE TABLE`: every record of a table, one a line, in the
// table's default order (storage order); the fields in definition order,
// joined by ","; NULL as an empty field. Texts are written as stored (the
// site's 8-bit code page). The file is opened read-only through a
// connection and a cursor, as any reader of the database would, and read
// under the lock every commit takes (one committed state).
#include <ostream>
#include <string>
#include <vector>

#include "access/database.h"
#include "access/local_cursor.h"
#include "access/local_session.h"
#include "command.h"
#include "disk/disk_page_manager.h"

namespace zid::tool {
namespace {

int Dump(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 2) {
    err << "usage: zid dump FILE TABLE\n";
    return 2;
  }
  return RunReportingErrors(err, [&] {
    TZIDDatabase db("zid");
    db.SetDatabaseName("zid-dump");
    db.SetDatabaseFileName(args[0]);
    db.SetReadOnly(true);
    db.SetSilentMode(true);
    db.Open();
    // One committed state, even while another process writes the file.
    TZIDDiskPageManager::ReadSnapshot snapshot(db.EngineSession()->Database().PageManager());
    TZIDCursorOptions options;
    options.ReadOnly = true;
    TZIDLocalCursor cursor(db.SharedEngineSession(), args[1], options);
    cursor.OpenTable();
    cursor.BuildFieldLists();
    std::vector<uint8_t> buffer = cursor.AllocRecordBuffer();
    const int fields = cursor.CursorFields().Count();
    cursor.GoToBeginning();
    while (cursor.ReadRecord(buffer.data(), 1) == 0) {
      for (int i = 0; i < fields; ++i) {
        if (i > 0) out << ',';
        const TZIDVariant value = cursor.GetFieldValue(i, buffer.data());
        if (!value.IsNull()) out << value.GetText();
      }
      out << '\n';
    }
    cursor.CloseTable();
    return 0;
  });
}

const ZidCommandRegistrar kDump({"dump", "dump FILE TABLE",
                                 "print a table's records, one a line, fields joined by \",\"", &Dump});

}  // namespace
}  // namespace zid::tool
