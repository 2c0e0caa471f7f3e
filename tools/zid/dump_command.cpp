// `zid dump FILE TABLE [--csv] [--null TEXT] [--raw] [--hex]`: every record
// of a table in the table's default order (storage order). Plain: one
// record a line, the fields in definition order joined by ","; NULL as an
// empty field, byte fields as "0x" and hexadecimal digits, a value holding
// a comma, a quote or a line break quoted as CSV quotes it. --csv: a header
// line of field names and RFC 4180 quoting, NULL as the --null text. Texts
// and memos come out as UTF-8 (--raw: the stored bytes, the site's 8-bit
// code page); other BLOB fields as "<blob N bytes>" (--hex: every BLOB
// value's bytes in hex). The file is opened read-only through a connection
// and a cursor, as any reader of the database would, and read under the
// lock every commit takes (one committed state). A walk that meets another
// number of records than the table's counters promise fails the dump.
// Standard output that leads to a file of the database (`>> db.zid`) is
// refused before anything is written.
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
#include "table_text.h"

namespace zid::tool {
namespace {

int Dump(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
  ZidArgs args;
  if (!args.Parse("dump", argv, {{"--csv"}, {"--raw"}, {"--hex"}, {"--null", true}}, 2, 2, err)) return kExitUsage;
  TableTextOptions text;
  text.csv = args.Has("--csv");
  text.raw = args.Has("--raw");
  text.hex = args.Has("--hex");
  text.nullText = args.Value("--null");
  if (const std::string conflict = OutputConflict(args[0], "-"); !conflict.empty()) {
    err << "Error: " << conflict << "\n";
    return kExitFailed;
  }
  return RunReportingErrors(err, [&] {
    TZIDDatabase db("zid");
    OpenDatabase(db, args[0], "dump", true);
    // One committed state, even while another process writes the file.
    TZIDDiskPageManager::ReadSnapshot snapshot(db.EngineSession()->Database().PageManager());
    TZIDCursorOptions options;
    options.ReadOnly = true;
    TZIDLocalCursor cursor(db.SharedEngineSession(), args[1], options);
    cursor.OpenTable();
    cursor.BuildFieldLists();
    const int64_t written = WriteTableText(cursor, out, text);
    // A table that reads shorter (or longer) than its counters is damaged:
    // what was printed is not the table.
    const std::string difference = RecordCountDifference(cursor, args[1], written);
    cursor.CloseTable();
    if (!difference.empty()) {
      err << "Error: " << difference << "\n";
      return kExitFailed;
    }
    return kExitOk;
  });
}

const ZidCommandRegistrar kDump({"dump", "dump FILE TABLE [--csv] [--null TEXT] [--raw] [--hex]",
                                 "print a table's records, one a line (or as CSV)", &Dump,
                                 "Records come in the table's storage order. Without --csv the fields are\n"
                                 "joined by \",\", NULL is an empty field, and a value holding a comma, a quote\n"
                                 "or a line break is quoted as CSV quotes it. With --csv the first line names\n"
                                 "the fields, values are quoted as RFC 4180 says, NULL is written as the\n"
                                 "--null text (empty by default) and a value that would read as NULL is\n"
                                 "quoted. Texts and memos are UTF-8; --raw writes 8-bit texts as stored\n"
                                 "(Windows-1252). Other BLOB fields show as \"<blob N bytes>\"; --hex writes\n"
                                 "every BLOB value's bytes in hexadecimal. Dates are YYYY-MM-DD, times\n"
                                 "HH:MM:SS[.mmm], numbers in C form, logicals true/false, byte fields in\n"
                                 "hexadecimal (\"0x\" first, without --csv). A table that reads fewer or\n"
                                 "more records than its counters promise is damaged: the difference goes\n"
                                 "to standard error and the exit code is 1.\n"});

}  // namespace
}  // namespace zid::tool
