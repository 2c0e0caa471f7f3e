// `zid export FILE TABLE OUT.csv [--null TEXT]`: a table's records into a
// CSV file with a header line of field names, in the forms `zid import`
// reads back (table_text.h): BLOB values in hexadecimal, memos as their
// text, so that every value comes back byte for byte. The database is opened read-only and read in
// one committed state; a walk that meets another number of records than the
// table's counters promise fails the export. OUT.csv is written whole or
// not at all (output_file.h): a failed export leaves the old file as it
// was, and an OUT.csv that is a file of the database is refused before
// anything is opened. "-" is standard output.
#include <ostream>
#include <string>
#include <vector>

#include "access/database.h"
#include "access/local_cursor.h"
#include "access/local_session.h"
#include "command.h"
#include "disk/disk_page_manager.h"
#include "open_database.h"
#include "output_file.h"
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
  if (const std::string conflict = OutputConflict(args[0], args[2]); !conflict.empty()) {
    err << "Error: " << conflict << "\n";
    return kExitFailed;
  }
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
    OutputFile file(args[2], out);
    if (const std::string problem = file.Open(); !problem.empty()) {
      err << "Error: " << problem << "\n";
      return kExitFailed;
    }
    ProgressBar progress("export", cursor.VisibleRecordCount());
    const int64_t written = WriteTableText(cursor, file.Stream(), text, &progress);
    progress.Done();
    const std::string difference = RecordCountDifference(cursor, args[1], written);
    cursor.CloseTable();
    if (!difference.empty()) {
      err << "Error: " << difference << "; " << args[2] << " was not written\n";
      return kExitFailed;
    }
    if (const std::string problem = file.Commit(); !problem.empty()) {
      err << "Error: " << problem << "\n";
      return kExitFailed;
    }
    // The summary stays out of a CSV that goes to standard output.
    (args[2] == "-" ? err : out) << "exported " << written << " records of " << args[1] << " to " << args[2] << "\n";
    return kExitOk;
  });
}

const ZidCommandRegistrar kExport({"export", "export FILE TABLE OUT.csv [--null TEXT]",
                                   "write a table's records to a CSV file", &Export,
                                   "OUT.csv gets a header line of field names and one line a record, as\n"
                                   "`zid dump --csv` writes them but with BLOB values (other than memos)\n"
                                   "in hexadecimal; `zid import` reads it back. OUT.csv is written whole or not\n"
                                   "at all: it is made beside and renamed into place once complete, so a failed\n"
                                   "export leaves the old file as it was. \"-\" writes to standard output. An\n"
                                   "OUT.csv that is the database (or its -log) is refused.\n"});

}  // namespace
}  // namespace zid::tool
