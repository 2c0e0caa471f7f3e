// `zid add-index FILE TABLE NAME:FIELD[,FIELD...][:primary|unique][:nocase][:desc]`:
// builds a new index over a table's records (a primary or unique index
// also makes its constraint, and fails when two records share a key). The
// index is built in a transaction: one that fails leaves the file as it
// was.
#include <ostream>
#include <string>
#include <vector>

#include "access/database.h"
#include "access/local_cursor.h"
#include "command.h"
#include "index_argument.h"
#include "open_database.h"
#include "transaction_guard.h"

namespace zid::tool {
namespace {

int AddIndex(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
  ZidArgs args;
  if (!args.Parse("add-index", argv, {}, 3, 3, err)) return kExitUsage;
  TZIDIndexDef def;
  const std::string problem = ParseIndexArgument(args[2], def);
  if (!problem.empty()) {
    err << "zid add-index: " << problem << "\n";
    return kExitUsage;
  }
  return RunReportingErrors(err, [&] {
    TZIDDatabase db("zid");
    OpenDatabase(db, args[0], "add-index", false);
    TZIDCursorOptions options;
    options.Exclusive = true;
    TZIDLocalCursor cursor(db.SharedEngineSession(), args[1], options);
    cursor.OpenTable();
    {
      TransactionGuard transaction(db, args[0]);
      cursor.AddIndex(def);
      transaction.Commit();
    }
    cursor.CloseTable();
    out << "added index " << def.Name << " to " << args[1] << "\n";
    return kExitOk;
  });
}

const ZidCommandRegistrar kAddIndex({"add-index",
                                     "add-index FILE TABLE NAME:FIELD[,FIELD...][:primary|unique][:nocase][:desc]",
                                     "build a new index on a table", &AddIndex});

}  // namespace
}  // namespace zid::tool
