// `zid dump FILE TABLE [--hex]`: every record of a table, one a line, in the
// table's default order (storage order); the fields in definition order,
// joined by ","; NULL as an empty field. Texts are written as stored (the
// site's 8-bit code page); BLOB fields as blob_value.h shows them (--hex:
// their bytes in hex). The file is opened read-only through a connection
// and a cursor, as any reader of the database would, and read under the
// lock every commit takes (one committed state).
#include <ostream>
#include <string>
#include <vector>

#include "access/database.h"
#include "access/local_cursor.h"
#include "access/local_session.h"
#include "blob_value.h"
#include "command.h"
#include "disk/disk_page_manager.h"
#include "password_option.h"
#include "table/field_types.h"

namespace zid::tool {
namespace {

int Dump(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const bool hex = args.size() == 3 && args[2] == "--hex";
  if (args.size() != 2 && !hex) {
    err << "usage: zid dump FILE TABLE [--hex]\n";
    return 2;
  }
  return RunReportingErrors(err, [&] {
    TZIDDatabase db("zid");
    db.SetDatabaseName("zid-dump");
    db.SetDatabaseFileName(args[0]);
    db.SetPassword(ZidPassword().password);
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
        if (IsBlobStorageType(cursor.CursorFields()[i].StorageType())) {
          out << ZidBlobDumpText(cursor, i, buffer.data(), hex);
          continue;
        }
        const TZIDVariant value = cursor.GetFieldValue(i, buffer.data());
        if (!value.IsNull()) out << value.GetText();
      }
      out << '\n';
    }
    cursor.CloseTable();
    return 0;
  });
}

const ZidCommandRegistrar kDump({"dump", "dump FILE TABLE [--hex]",
                                 "print a table's records, one a line, fields joined by \",\"", &Dump});

}  // namespace
}  // namespace zid::tool
