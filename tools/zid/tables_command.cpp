// `zid tables FILE`: the names of a database's tables, one a line, in the
// order they were created. The file is opened read-only.
#include <ostream>

#include "access/local_session.h"
#include "command.h"

namespace zid::tool {
namespace {

int Tables(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1) {
    err << "usage: zid tables FILE\n";
    return 2;
  }
  return RunReportingErrors(err, [&] {
    TZIDLocalSession session;
    session.fileName = args[0];
    session.readOnly = true;
    session.Connect();
    for (const std::string& name : session.Database().ListTableNames()) out << name << "\n";
    session.Disconnect();
    return 0;
  });
}

const ZidCommandRegistrar kTables({"tables", "tables FILE", "list the tables of a database",
                                   &Tables});

}  // namespace
}  // namespace zid::tool
