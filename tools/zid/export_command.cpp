// `zid export FILE TABLE OUT.csv [--null TEXT]`: a table's records into a
// CSV file with a header line of field names, in the forms `zid import`
// reads back (table_text.h): BLOB values in hexadecimal, memos as their
// text, so that every value comes back byte for byte. The database is opened read-only and read in
// one committed state; a walk that meets another number of records than the
// table's counters promise fails the export.
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "access/database.h"
#include "access/local_cursor.h"
#include "access/local_session.h"
#include "disk/disk_page_manager.h"
#include "command.h"
#include "open_database.h"
#include "progress.h"
#include "table_text.h"

namespace zid::tool {
namespace {

int Export(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
  ZidArgs args;
  if (!args.Parse("export", argv, {{"--null", true}}, 3, 3, err)) return kExitUsage;
  TableTextOptions text;
  text.csv = true;
  text.blobHex = true;  // what import reads back
  text.nullText = args.Value("--null");
  return RunReportingErrors(err, [&] {
    TZIDDatabase db("zid");
    OpenDatabase(db, args[0], "export", true);
    // One committed state, so that the walk and the counters it is compared
    // with agree even while another process writes the file.
    TZIDDiskPageManager::ReadSnapshot snapshot(db.EngineSession()->Database().PageManager());
    TZIDCursorOptions options;
    options.ReadOnly = true;
    TZIDLocalCursor cursor(db.SharedEngineSession(), args[1], options);
    cursor.OpenTable();
    cursor.BuildFieldLists();
    std::ofstream file(args[2], std::ios::binary | std::ios::trunc);
    if (!file) {
      err << "Error: cannot write " << args[2] << "\n";
      return kExitFailed;
    }
    ProgressBar progress("export", cursor.VisibleRecordCount());
    const int64_t written = WriteTableText(cursor, file, text, &progress);
    const std::string difference = RecordCountDifference(cursor, args[1], written);
    cursor.CloseTable();
    file.close();
    if (!file) {
      err << "Error: cannot write " << args[2] << "\n";
      return kExitFailed;
    }
    if (!difference.empty()) {
      err << "Error: " << difference << "\n";
      return kExitFailed;
    }
    out << "exported " << written << " records of " << args[1] << " to " << args[2] << "\n";
    return kExitOk;
  });
}

const ZidCommandRegistrar kExport({"export", "export FILE TABLE OUT.csv [--null TEXT]",
                                   "write a table's records to a CSV file", &Export,
                                   "OUT.csv gets a header line of field names and one line a record, as\n"
                                   "`zid dump --csv` writes them but with BLOB values (other than memos)\n"
                                   "in hexadecimal; `zid import` reads it back.\n"});

}  // namespace
}  // namespace zid::tool
