// `zid compact FILE [--password TEXT]`: rebuilds the file through
// FILE.tmp (as a repair does), so that the free pages go and the file
// shrinks; every table with its records, indexes and constraints is copied,
// and the page size, extent, cipher and password stay. Reports the sizes
// before and after. The file must not be open elsewhere.
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "access/database_rebuild.h"
#include "command.h"
#include "password_option.h"
#include "rebuild.h"

namespace zid::tool {
namespace {

int Compact(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
  ZidArgs args;
  if (!args.Parse("compact", argv, {}, 1, 1, err)) return kExitUsage;
  const std::string& file = args[0];
  return RunReportingErrors(err, [&] {
    std::error_code ec;
    const auto before = std::filesystem::file_size(file, ec);
    if (ec) {
      err << "Error: " << file << " does not exist\n";
      return kExitFailed;
    }
    const TZIDRebuildSettings settings = ReadRebuildSettings(file, ZidPasswordFor(file));
    const std::string error = RebuildShowingProgress(settings, "compact");
    if (!error.empty()) {
      err << "Error: " << error << "\n";
      return kExitFailed;
    }
    const auto after = std::filesystem::file_size(file);
    out << "compacted " << file << ": " << before << " bytes before, " << after << " bytes after\n";
    return kExitOk;
  });
}

const ZidCommandRegistrar kCompact({"compact", "compact FILE [--password TEXT]",
                                    "rebuild a database without its free pages; shows the sizes", &Compact,
                                    "Every table is copied into FILE.tmp with its records, indexes and\n"
                                    "constraints, in a new file with the same page size, extent, cipher and\n"
                                    "password, which then replaces FILE. Nobody may have the file open.\n"});

}  // namespace
}  // namespace zid::tool
