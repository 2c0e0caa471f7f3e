// `zid drop-table FILE TABLE`: deletes a table with its records, indexes
// and files; its pages go back to the free-space map.
#include <ostream>
#include <string>
#include <vector>

#include "access/database.h"
#include "access/local_cursor.h"
#include "command.h"
#include "open_database.h"

namespace zid::tool {
namespace {

int DropTable(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
  ZidArgs args;
  if (!args.Parse("drop-table", argv, {}, 2, 2, err)) return kExitUsage;
  return RunReportingErrors(err, [&] {
    TZIDDatabase db("zid");
    OpenDatabase(db, args[0], "drop-table", false);
    TZIDLocalCursor(db.SharedEngineSession(), args[1], TZIDCursorOptions{}).DeleteTable();
    out << "dropped table " << args[1] << "\n";
    return kExitOk;
  });
}

const ZidCommandRegistrar kDropTable({"drop-table", "drop-table FILE TABLE",
                                      "delete a table with its records and indexes", &DropTable});

}  // namespace
}  // namespace zid::tool
