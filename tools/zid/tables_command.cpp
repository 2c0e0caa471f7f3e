// `zid tables FILE`: the names of a database's tables, one a line, in the
// order they were created. The file is opened read-only and no session is
// connected, so a running station never sees its slots taken by the tool.
#include <ostream>

#include "command.h"
#include "disk/disk_page_manager.h"
#include "disk/system_directory.h"
#include "disk/table_list_file.h"
#include "password_option.h"

namespace zid::tool {
namespace {

int Tables(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1) {
    err << "usage: zid tables FILE\n";
    return 2;
  }
  return RunReportingErrors(err, [&] {
    TZIDDiskPageManager pages;
    bool multiUser = true, needsRepair = false, readOnly = true;
    pages.OpenDatabaseFile(args[0], TZIDPassword{ZidPasswordFor(args[0])}, multiUser, false, needsRepair, readOnly);
    TZIDSystemDirectory directory(pages);
    directory.Open();
    TZIDTableListFile tables(pages);
    tables.Open(directory.Find(kDirectoryTableList));
    for (const std::string& name : tables.ListNames()) out << name << "\n";
    pages.CloseDatabaseFile();
    return 0;
  });
}

const ZidCommandRegistrar kTables({"tables", "tables FILE", "list the tables of a database", &Tables});

}  // namespace
}  // namespace zid::tool
