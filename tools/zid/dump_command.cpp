// `zid dump FILE TABLE [--csv] [--null TEXT] [--raw] [--hex] [--index NAME]
// [--from KEY] [--to KEY] [--where CONDITION]`: every record of a table in
// the table's default order (storage order), or in an index's order; --from
// and --to keep the records whose first index field lies between the two
// values (both ends included, either may be left out), through the cursor's
// range; --where keeps those for which an SQL condition over the fields is
// true, through the cursor's filter (the machinery of the dataset's Filter,
// access/record_condition.h), which seeks along the index when its leading
// terms bound the index's first fields and no --from/--to is given. A
// condition that does not parse, or names no
// field, is a usage error. Plain: one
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
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "access/database.h"
#include "access/local_cursor.h"
#include "access/local_session.h"
#include "access/record_condition.h"
#include "command.h"
#include "common/exception.h"
#include "common/native_codes.h"
#include "disk/disk_page_manager.h"
#include "open_database.h"
#include "output_file.h"
#include "table_text.h"

namespace zid::tool {
namespace {

// The index's order, and the range of its first field's values between
// --from and --to (texts converted to the field's type).
void RestrictToRange(TZIDLocalCursor& cursor, const ZidArgs& args) {
  const std::string name = args.Value("--index");
  cursor.SetIndexName(name);
  if (cursor.IndexNo() < 0) throw EZIDException(kNativeIndexNameNotFound, "Index '%s' not found", name);
  const TZIDIndexDef& def = cursor.RefreshIndexDefs()[cursor.IndexNo()];
  const int fieldNo = cursor.CursorFields().IndexOfName(def.Columns.at(0).FieldName);
  auto bound = [&](const char* option) {
    TZIDKeyBound key;
    key.Record = cursor.AllocRecordBuffer();
    cursor.InitRecordBuffer(key.Record.data(), false);
    TZIDVariant value;
    value.SetText(args.Value(option));
    cursor.SetFieldValue(fieldNo, key.Record.data(), value);
    key.Columns = 1;
    return key;
  };
  std::optional<TZIDKeyBound> from, to;
  if (args.Has("--from")) from = bound("--from");
  if (args.Has("--to")) to = bound("--to");
  if (from || to) cursor.SetRange(from ? &*from : nullptr, to ? &*to : nullptr);
}

int Dump(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
  ZidArgs args;
  if (!args.Parse("dump", argv,
                  {{"--csv"},
                   {"--raw"},
                   {"--hex"},
                   {"--null", true},
                   {"--index", true},
                   {"--from", true},
                   {"--to", true},
                   {"--where", true}},
                  2, 2, err))
    return kExitUsage;
  if ((args.Has("--from") || args.Has("--to")) && !args.Has("--index")) {
    err << "Error: --from and --to need --index\n";
    return kExitUsage;
  }
  // The condition is parsed before the file is opened: a fault in it is the
  // command line's, whatever the file holds.
  std::shared_ptr<const TZIDSqlExpr> where;
  try {
    where = ParseRecordCondition(args.Value("--where"));
  } catch (const EZIDException& e) {
    err << e.what() << "\n";
    return kExitUsage;
  }
  if (args.Has("--where") && !where) {
    err << "Error: --where needs a condition\n";
    return kExitUsage;
  }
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
    if (args.Has("--index")) RestrictToRange(cursor, args);
    if (where) {
      try {
        cursor.CompileFilter(args.Value("--where"));
      } catch (const EZIDException& e) {
        // A name that is no field's: the condition is wrong, not the file.
        err << e.what() << "\n";
        cursor.CloseTable();
        return kExitUsage;
      }
    }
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

const ZidCommandRegistrar kDump(
    {"dump",
     "dump FILE TABLE [--csv] [--null TEXT] [--raw] [--hex] [--index NAME] [--from KEY] [--to KEY] [--where CONDITION]",
     "print a table's records, one a line (or as CSV)", &Dump,
     "Records come in the table's storage order, or in the order of the index\n"
     "--index names; with it, --from and --to keep the records whose first\n"
     "index field lies between the two values, both included (either may be\n"
     "left out; a value is read as that field's type). --where keeps the\n"
     "records for which an SQL condition over the fields is true (\"Peso > 1000\n"
     "AND Basc2 = 'Sim'\", docs/sql.md); a condition that does not parse or\n"
     "names no field exits 2 naming its place. Without --csv the fields\n"
     "are joined by \",\", NULL is an empty field, and a value holding a comma, a\n"
     "quote or a line break is quoted as CSV quotes it. With --csv the first line names\n"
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
