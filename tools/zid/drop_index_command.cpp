// `zid drop-index FILE TABLE INDEX`: deletes an index (and the constraint
// a primary or unique index brought).
#include <ostream>
#include <string>
#include <vector>

#include "access/database.h"
#include "access/local_cursor.h"
#include "command.h"
#include "open_database.h"

namespace zid::tool {
namespace {

int DropIndex(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
  ZidArgs args;
  if (!args.Parse("drop-index", argv, {}, 3, 3, err)) return kExitUsage;
  return RunReportingErrors(err, [&] {
    TZIDDatabase db("zid");
    OpenDatabase(db, args[0], "drop-index", false);
    TZIDCursorOptions options;
    options.Exclusive = true;
    TZIDLocalCursor cursor(db.SharedEngineSession(), args[1], options);
    cursor.OpenTable();
    cursor.DeleteIndex(args[2]);
    cursor.CloseTable();
    out << "dropped index " << args[2] << " of " << args[1] << "\n";
    return kExitOk;
  });
}

const ZidCommandRegistrar kDropIndex({"drop-index", "drop-index FILE TABLE INDEX", "delete an index of a table",
                                      &DropIndex});

}  // namespace
}  // namespace zid::tool
